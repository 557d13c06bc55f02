// The palette as the window opens it: the slice it draws and what its rows run (usePalette.ts).
import { CommandPalette } from "./CommandPalette";
import { usePalette } from "./usePalette";

export function PalettePane() {
  return <CommandPalette {...usePalette()} />;
}
