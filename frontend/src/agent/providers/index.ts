export * from "./config";
export { streamAnthropicMessages } from "./anthropic";
export { streamChatCompletion } from "./chatCompletions";
export { listProviderModels, modelListCandidates, nonChatModelPattern, readModelList } from "./models";
export { testHarnessConnection } from "./harness";
export type { HarnessTransport, ModelListTransport, StreamTransport } from "./transport";
export { anthropicConversation } from "./anthropic";
export { chatCompletionConversation } from "./chatCompletions";
export type { Conversation, ConversationReply, ConversationStart, OfferedTool, ToolCallAsk } from "./conversation";
