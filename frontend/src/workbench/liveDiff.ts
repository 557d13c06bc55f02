// Where the Diff mode's live diff comes from: git's status and one file's diff, taken in the
// folder the request names, local or remote alike.
import { shellQuote } from "../workspace";
import type { WorkbenchAccess } from "./access";
import { gitEntryPaths, parseUnifiedDiff, topPathspec } from "./diff";
import type { LiveGitDiff } from "./DiffView";

/**
 * The diff of one porcelain status entry. A rename is diffed with both of its paths and rename
 * detection, so it shows the edit made after `git mv`, not a whole new file; every path is
 * read from the repository's top, as porcelain prints it, whatever folder git runs in.
 */
export async function fetchLiveDiff(access: WorkbenchAccess, folder: string, statusPath: string): Promise<LiveGitDiff> {
  const { path, from } = gitEntryPaths(statusPath);
  let text: string;
  if (from !== undefined) {
    const specs = [topPathspec(from), topPathspec(path)].map(shellQuote).join(" ");
    const reply = await access.run(folder, `git diff HEAD -M -- ${specs}`);
    if (reply.exitCode !== 0 && reply.stdout.trim() === "") throw new Error(reply.stderr || "git diff failed");
    text = reply.stdout;
  } else {
    text = await access.gitDiff(folder, topPathspec(path));
  }
  if (text.trim() === "") return { filePath: path, lines: [], additions: 0, deletions: 0 };
  // A long diff costs its reply's reading and its parsing a few tens of milliseconds each: in
  // tasks of their own, the page can paint a frame between them.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { filePath: path, ...parseUnifiedDiff(text) };
}
