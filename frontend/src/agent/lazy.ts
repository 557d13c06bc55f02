// The agent's code the page fetches the first time a turn or a model listing needs it: one chunk,
// since both stand on the same streaming call, which would otherwise travel as chunks of its own.
export { runAgentLoop } from "./loop/loop";
export { listProviderModels } from "./providers/models";
