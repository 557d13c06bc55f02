// The code highlighter shared by the Code and Diff modes. One left-to-right scan per line, so a
// long minified line costs time in proportion to its length (a regular expression with
// alternatives retried at every position would not).

export type SyntaxColor = "comment" | "string" | "number" | "keyword" | "type" | "ident" | "punct";

export interface CodePiece {
  text: string;
  color: SyntaxColor;
}

export const highlightKeywords: ReadonlySet<string> = new Set([
  "import",
  "export",
  "from",
  "type",
  "interface",
  "const",
  "let",
  "var",
  "function",
  "async",
  "await",
  "return",
  "if",
  "else",
  "new",
  "try",
  "catch",
  "throw",
  "true",
  "false",
  "null",
  "undefined",
  "default",
  "as",
  "readonly",
  "syntax",
  "package",
  "service",
  "rpc",
  "returns",
  "message",
]);

export const highlightTypes: ReadonlySet<string> = new Set([
  "string",
  "number",
  "boolean",
  "void",
  "Promise",
  "Record",
  "User",
  "LoginRequest",
  "LoginResponse",
  "RegisterRequest",
  "RegisterResponse",
  "CallContext",
  "CallOptions",
  "ChannelCredentials",
  "Client",
  "ClientOptions",
  "ServiceError",
  "UntypedServiceImplementation",
  "handleUnaryCall",
  "Metadata",
  "AuthServiceServer",
  "Router",
]);

function isWordCode(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
}

function isDigitCode(c: number): boolean {
  return c >= 48 && c <= 57;
}

function wordColor(word: string): SyntaxColor {
  if (highlightKeywords.has(word)) return "keyword";
  if (highlightTypes.has(word)) return "type";
  const first = word.charCodeAt(0);
  if (first >= 65 && first <= 90 && word.length >= 2) return "type";
  return "ident";
}

const commentStart = /^\s*(\/\/|\/\*|\*)/;

/** Coloured pieces of one line; joined, their texts are the line. An empty line gives none. */
export function highlightCodeLine(line: string): CodePiece[] {
  if (line === "") return [];
  if (commentStart.test(line)) return [{ text: line, color: "comment" }];

  const pieces: CodePiece[] = [];
  const n = line.length;
  // Where each quote character occurs last: past that point an opening quote can never close,
  // so looking for its partner again would only repeat the same failed search.
  const lastQuote = new Map<number, number>([
    [34, line.lastIndexOf('"')],
    [39, line.lastIndexOf("'")],
    [96, line.lastIndexOf("`")],
  ]);
  let plainFrom = 0;
  const emit = (start: number, end: number, color: SyntaxColor) => {
    if (start > plainFrom) pieces.push({ text: line.slice(plainFrom, start), color: "punct" });
    pieces.push({ text: line.slice(start, end), color });
    plainFrom = end;
  };

  let i = 0;
  while (i < n) {
    const c = line.charCodeAt(i);
    if (c === 34 || c === 39 || c === 96) {
      if ((lastQuote.get(c) as number) > i) {
        const close = line.indexOf(line[i], i + 1);
        emit(i, close + 1, "string");
        i = close + 1;
        continue;
      }
      i++;
      continue;
    }
    if (c === 47 && line.charCodeAt(i + 1) === 47) {
      emit(i, n, "comment");
      break;
    }
    if (isWordCode(c)) {
      // A run of word characters is one token or none: inside it there is no word boundary.
      let end = i + 1;
      while (end < n && isWordCode(line.charCodeAt(end))) end++;
      if (!isDigitCode(c)) {
        emit(i, end, wordColor(line.slice(i, end)));
      } else {
        let digits = true;
        for (let k = i; k < end && digits; k++) digits = isDigitCode(line.charCodeAt(k));
        if (digits) emit(i, end, "number");
      }
      i = end;
      continue;
    }
    i++;
  }
  if (plainFrom < n) pieces.push({ text: line.slice(plainFrom), color: "punct" });
  return pieces;
}
