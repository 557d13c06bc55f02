// The sidebar as the window mounts it: the slice it draws and its handlers (useSidebar.ts).
import { Sidebar } from "./Sidebar";
import { useSidebar } from "./useSidebar";

export function SidebarPane() {
  return <Sidebar {...useSidebar()} />;
}
