// The eight tools the model may call, as it is told about them. Descriptions reach the model
// verbatim, so they are part of the agent's behaviour.

export interface JsonSchemaProperty {
  type: "string" | "number" | "boolean";
  description: string;
}

export interface ToolParameters {
  type: "object";
  properties: Record<string, JsonSchemaProperty>;
  required?: string[];
}

export interface ToolDefinition {
  name: string;
  description: string;
  parameters: ToolParameters;
}

export type ReadOnlyToolName = "list_dir" | "grep" | "read_file" | "git_status" | "git_diff";
export type ChangingToolName = "create_file" | "edit_file" | "execute_command";
export type ToolName = ReadOnlyToolName | ChangingToolName;

export const readFileCharBudget = 14_000;
export const gitDiffCharCap = 14_000;
export const commandOutputCharCap = 12_000;
export const agentDiffLineLimit = 400;
export const toolGrepMaxResults = 35;
export const lcsCellLimit = 4_000_000;

const str = (description: string): JsonSchemaProperty => ({ type: "string", description });
const num = (description: string): JsonSchemaProperty => ({ type: "number", description });

const readOnlyTools: readonly ToolDefinition[] = [
  {
    name: "list_dir",
    description: "List files and subdirectories inside a directory path in the workspace.",
    parameters: { type: "object", properties: { path: str("Relative or absolute directory path (default '.').") } },
  },
  {
    name: "grep",
    description: "Search for a text pattern across workspace source files.",
    parameters: {
      type: "object",
      properties: { pattern: str("Case-insensitive substring to search for.") },
      required: ["pattern"],
    },
  },
  {
    name: "read_file",
    description:
      "Read line-numbered UTF-8 contents of a file in the workspace. Use start_line and end_line for large files.",
    parameters: {
      type: "object",
      properties: {
        path: str("Relative or absolute file path."),
        start_line: num("Optional 1-based starting line number."),
        end_line: num("Optional 1-based ending line number (inclusive)."),
      },
      required: ["path"],
    },
  },
  {
    name: "git_status",
    description: "Inspect current Git branch, modified/untracked files, and worktrees.",
    parameters: { type: "object", properties: {} },
  },
  {
    name: "git_diff",
    description: "Inspect unified Git diff for a file relative to the workspace repository root.",
    parameters: {
      type: "object",
      properties: { path: str("Relative path of the file inside the git repo.") },
      required: ["path"],
    },
  },
];

const changingTools: readonly ToolDefinition[] = [
  {
    name: "create_file",
    description: "Create or overwrite a file in the workspace with the provided content.",
    parameters: {
      type: "object",
      properties: { path: str("Relative or absolute file path."), content: str("Full file content to write.") },
      required: ["path", "content"],
    },
  },
  {
    name: "edit_file",
    description:
      "Surgically replace an exact substring in an existing workspace file. Pass replace_all=true to replace every occurrence.",
    parameters: {
      type: "object",
      properties: {
        path: str("Relative or absolute file path."),
        old_str: str("Exact existing text to replace."),
        new_str: str("Replacement text."),
        replace_all: { type: "boolean", description: "Replace all occurrences instead of only the first." },
      },
      required: ["path", "old_str", "new_str"],
    },
  },
  {
    name: "execute_command",
    description: "Execute a shell command (PowerShell on Windows, bash on Unix) inside the workspace.",
    parameters: {
      type: "object",
      properties: { command: str("Command string to execute.") },
      required: ["command"],
    },
  },
];

/** Fresh copies every time: callers reshape them per provider. */
export function toolSchemas(specMode: boolean): ToolDefinition[] {
  const tools = specMode ? readOnlyTools : [...readOnlyTools, ...changingTools];
  return structuredClone(tools) as ToolDefinition[];
}

const changingNames: ReadonlySet<string> = new Set(changingTools.map((t) => t.name));

/** Tools that write files or run commands: the ones Spec Mode withholds and autonomy gates. */
export function isChangingTool(name: string): name is ChangingToolName {
  return changingNames.has(name);
}

export { remoteCommandTimeoutMs } from "../../workspace/client";
