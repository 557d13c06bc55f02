// What the address box's text becomes, and what a tab is called.

export const BUILTIN_URL = "frim://preview/gateway";
export const BUILTIN_TITLE = "Auth Gateway";

/** Built-in addresses show the app's own page: never framed, probed or opened natively. */
export function isBuiltinUrl(address: string): boolean {
  return address.startsWith("frim://");
}

// A scheme is matched whatever its letter case and written in lower case, so "HTTP://…"
// reaches the frame and the probe (which accepts only lower-case schemes) as the same address.
const schemes = ["frim://", "http://", "https://"];

/**
 * Every result starts with "frim://", "http://" or "https://": anything else, "javascript:" and
 * "data:" included, gets "https://" in front and so can never run in the frame.
 */
export function normalizePreviewUrl(text: string): string {
  const t = text.trim();
  if (t === "") return BUILTIN_URL;
  const lower = t.toLowerCase();
  const scheme = schemes.find((s) => lower.startsWith(s));
  if (scheme) return scheme + t.slice(scheme.length);
  if (/^:[0-9]/.test(t)) return "http://localhost" + t;
  if (lower.startsWith("localhost") || t.startsWith("127.0.0.1")) return "http://" + t;
  return "https://" + t;
}

export function previewTabTitle(address: string): string {
  if (address === BUILTIN_URL) return BUILTIN_TITLE;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address.slice(0, 20);
  }
  // A scheme the URL parser does not know keeps "frim://x/y" as host "" and path "//x/y".
  const host = url.hostname || (/^[a-z][a-z0-9+.-]*:\/\/([^/?#]*)/i.exec(address)?.[1] ?? "");
  if (host === "localhost" || host === "127.0.0.1") return `localhost:${url.port || "80"}`;
  return host.replace(/^www\./, "");
}
