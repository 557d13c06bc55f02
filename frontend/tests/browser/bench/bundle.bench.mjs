// Reports the built page's size: script and style raw and brotli-compressed, and every file of
// dist/ compressed as the program embeds it.
//   npm run build && node tests/browser/bench/bundle.bench.mjs
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { DIST } from "../support.mjs";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const brotli = (buffer) =>
  brotliCompressSync(buffer, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buffer.length },
  }).length;

let raw = 0;
let packed = 0;
const kinds = { script: [0, 0], style: [0, 0] };
for (const file of files(DIST).sort()) {
  const buffer = readFileSync(file);
  const size = brotli(buffer);
  raw += buffer.length;
  packed += size;
  const kind = file.endsWith(".js") ? "script" : file.endsWith(".css") ? "style" : null;
  if (kind) {
    kinds[kind][0] += buffer.length;
    kinds[kind][1] += size;
  }
  console.log(
    `${relative(DIST, file).padEnd(40)} ${String(buffer.length).padStart(9)} raw ${String(size).padStart(9)} brotli`,
  );
}
console.log(`script: ${kinds.script[0]} bytes raw, ${kinds.script[1]} brotli`);
console.log(`style:  ${kinds.style[0]} bytes raw, ${kinds.style[1]} brotli`);
console.log(`all ${files(DIST).length} files: ${raw} bytes raw, ${packed} brotli`);
