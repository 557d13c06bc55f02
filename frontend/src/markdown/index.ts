export { MarkdownView, renderInlineMarkdown } from "./MarkdownView";
export { CodeBlock, copyConfirmMs } from "./CodeBlock";
export { isSafeLinkUrl, parseInline } from "./inline";
export type { InlineNode } from "./inline";
export { isTableSeparatorRow, parseBlocks, parseMarkdown, splitTableRow } from "./blocks";
export type { Block, ParsedMarkdown } from "./blocks";
