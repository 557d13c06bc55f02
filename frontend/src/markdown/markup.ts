// Blocks written as markup, the same elements the view's components make for them.
//
// A long answer holds tens of thousands of elements. Made by the components, each is also a
// script object the page keeps alive, and every garbage collection walks them all (about 10 ms
// a collection after a 20,000-line answer, against 1-2 ms for the same elements left to the
// page). Blocks that no longer change are therefore written once as markup, which the page
// parses without the script ever holding the elements. Every piece of model text goes through
// `escapeText` or `escapeAttribute`: nothing the model writes becomes markup.

import type { Block } from "./blocks";
import { parseInline, type InlineNode } from "./inline";

const textEscapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;", "\0": "&#0;" };

/**
 * Text as the page's parser reads it back unchanged. A carriage return is written as a
 * reference because the parser turns a literal one into a line feed; a NUL character, which
 * the parser drops, becomes the replacement character.
 */
export function escapeText(text: string): string {
  return text.replace(/[&<>\r\0]/g, (c) => textEscapes[c]);
}

/** An attribute value for double quotes. */
export function escapeAttribute(value: string): string {
  return escapeText(value).replace(/"/g, "&quot;");
}

const iconHead =
  '<svg xmlns="http://www.w3.org/2000/svg" width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"';

/** The copy button's icons, as the icon components draw them at this size. */
export const copyIconHtml = `${iconHead} class="lucide lucide-copy" aria-hidden="true"><rect width="14" height="14" x="8" y="8" rx="2" ry="2"></rect><path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"></path></svg>`;
export const checkIconHtml = `${iconHead} class="lucide lucide-check" aria-hidden="true"><path d="M20 6 9 17l-5-5"></path></svg>`;

function inlineHtml(nodes: readonly InlineNode[]): string {
  let out = "";
  for (const node of nodes) {
    switch (node.kind) {
      case "text":
        out += escapeText(node.text);
        break;
      case "code":
        out += `<code class="md-inline-code">${escapeText(node.text)}</code>`;
        break;
      case "strong":
      case "em":
      case "del":
        out += `<${node.kind}>${inlineHtml(node.children)}</${node.kind}>`;
        break;
      case "link":
        out += `<a class="md-link" href="${escapeAttribute(node.href)}" target="_blank" rel="noopener noreferrer">${escapeText(node.text)}</a>`;
        break;
    }
  }
  return out;
}

const inline = (text: string) => inlineHtml(parseInline(text));

/** One block's element, as markup. */
export function blockHtml(block: Block): string {
  switch (block.kind) {
    case "code":
      return (
        `<div class="md-pre-wrap"><div class="md-pre-header"><span>${escapeText(block.lang || "code")}</span>` +
        `<button type="button" class="md-pre-copy" title="Copy code block">${copyIconHtml}Copy</button></div>` +
        `<pre class="md-pre"><code>${escapeText(block.code)}</code></pre></div>`
      );
    case "heading":
      return `<h${block.level} class="md-heading">${inline(block.text)}</h${block.level}>`;
    case "rule":
      return '<hr class="md-hr">';
    case "quote":
      return `<blockquote class="md-blockquote">${inline(block.text)}</blockquote>`;
    case "table": {
      const cells = (row: readonly string[], tag: "th" | "td") =>
        row.map((cell) => `<${tag}>${inline(cell)}</${tag}>`).join("");
      return (
        `<div class="md-table-wrap"><table class="md-table"><thead><tr>${cells(block.header, "th")}</tr></thead>` +
        `<tbody>${block.rows.map((row) => `<tr>${cells(row, "td")}</tr>`).join("")}</tbody></table></div>`
      );
    }
    case "list": {
      const tag = block.ordered ? "ol" : "ul";
      return `<${tag} class="md-list">${block.items.map((item) => `<li>${inline(item)}</li>`).join("")}</${tag}>`;
    }
    case "paragraph":
      return `<p class="md-p">${inline(block.text)}</p>`;
  }
}
