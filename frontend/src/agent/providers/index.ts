export * from "./config";
export { streamAnthropicMessages } from "./anthropic";
export { streamChatCompletion } from "./chatCompletions";
export { listProviderModels, modelListCandidates, nonChatModelPattern, readModelList } from "./models";
export { testHarnessConnection } from "./harness";
export type { HarnessTransport, ModelListTransport, StreamTransport } from "./transport";
