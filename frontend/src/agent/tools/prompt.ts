import type { Skill } from "../../model/types";
import type { SshTarget } from "../../native/records";

export function buildSystemPrompt(
  workspaceRoot: string,
  specMode: boolean,
  remote: SshTarget | null,
  modelName: string,
  skills: readonly Skill[],
): string {
  const lines = ["You are Frim Agent, an expert software engineering agent operating inside Frim Desktop."];
  if (modelName) {
    lines.push(
      `You are powered by the model "${modelName}". If asked what model or assistant you are, answer truthfully with that name — do not claim to be a different model.`,
    );
  }
  lines.push(`Active workspace root: ${workspaceRoot}`);
  lines.push(
    remote
      ? `EXECUTION TARGET: remote SSH host ${remote.user}@${remote.host}:${remote.port || 22}. All paths are POSIX paths on that host; commands run through a remote shell.`
      : "EXECUTION TARGET: the local machine.",
  );
  lines.push(
    "Use your tools systematically to inspect files, search symbols, inspect git status/diffs, run builds/tests, and apply clean surgical edits.",
  );
  lines.push("Be concise, accurate, and report concrete file paths and results.");
  const active = skills.filter((s) => s.enabled && typeof s.instructions === "string" && s.instructions.trim() !== "");
  if (active.length > 0) {
    lines.push(
      "ACTIVE SKILLS — follow these playbooks when relevant:\n" +
        active.map((s) => `### ${s.name}\n${s.instructions}`).join("\n\n"),
    );
  }
  if (specMode) {
    lines.push(
      "SPEC MODE IS ACTIVE: Do NOT modify files or run mutating commands. Only inspect the workspace and present a clear, numbered implementation specification.",
    );
  }
  return lines.join("\n");
}
