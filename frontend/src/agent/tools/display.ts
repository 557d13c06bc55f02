import type { AutonomyLevel, ToolRowType } from "../../model/types";
import { isChangingTool } from "./definitions";

export type ToolArgs = Record<string, unknown>;

export interface ToolCallDisplay {
  type: ToolRowType;
  label: string;
  target: string;
}

/**
 * A model-supplied argument as text. Models sometimes send numbers or objects where a string is
 * expected; those become their JSON text rather than "[object Object]".
 */
export function argText(args: ToolArgs, key: string, missing = ""): string {
  const value = Object.hasOwn(args, key) ? args[key] : undefined;
  if (value === undefined || value === null) return missing;
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value) ?? missing;
}

/** The level the approval gate enforces: a level that is none of the four is "manual". */
export function enforcedAutonomy(autonomy: unknown): AutonomyLevel {
  return autonomy === "low" || autonomy === "medium" || autonomy === "high" ? autonomy : "manual";
}

/**
 * The approval gate: which calls wait for the user at each autonomy level. A level that is none
 * of the four (a stored session from elsewhere, say) is taken as "manual": an unknown level
 * must never let a changing tool run unasked.
 */
export function needsApproval(toolName: string, autonomy: AutonomyLevel): boolean {
  autonomy = enforcedAutonomy(autonomy);
  if (!isChangingTool(toolName)) return false;
  if (autonomy === "low") return toolName === "execute_command";
  if (autonomy === "medium" || autonomy === "high") return false;
  return true;
}

export function describeToolCall(toolName: string, args: ToolArgs): ToolCallDisplay {
  switch (toolName) {
    case "grep":
      return { type: "grep", label: "Grep", target: `("${argText(args, "pattern")}")` };
    case "read_file":
      return { type: "read", label: "Read", target: argText(args, "path") };
    case "list_dir":
      return { type: "read", label: "List", target: argText(args, "path", ".") };
    case "create_file":
      return { type: "create", label: "Create", target: argText(args, "path") };
    case "edit_file":
      return { type: "edit", label: "Edit", target: argText(args, "path") };
    case "execute_command":
      return { type: "execute", label: "Execute", target: argText(args, "command") };
    case "git_status":
      return { type: "execute", label: "Git", target: "git status --porcelain" };
    case "git_diff":
      return { type: "execute", label: "Git Diff", target: argText(args, "path") };
    default:
      return { type: "execute", label: toolName, target: (JSON.stringify(args) ?? "").slice(0, 60) };
  }
}
