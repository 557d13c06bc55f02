// What the built page is made of: each chunk with its size raw and compressed as the program
// embeds it (brotli, quality 11), and the modules in it by their share of the chunk (sizes as the
// bundler rendered them, before minifying), grouped by package for node_modules.
// Run: node scripts/bundle-composition.mjs [modules per chunk, default 12]
// It builds into a temporary folder: dist/ is left as it is.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { build } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));
const perChunk = Number(process.argv[2] || 12);
const brotli = (text) =>
  brotliCompressSync(Buffer.from(text), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;

// node_modules/<package>/... counts as the package; the page's own modules by their path
const owner = (id) => {
  const pkg = id.match(/node_modules\/((?:@[^/]+\/)?[^/]+)/);
  return pkg ? pkg[1] : relative(root, id.replace(/\?.*$/, ""));
};

const chunks = [];
const outDir = mkdtempSync(join(tmpdir(), "frim-composition-"));
try {
  await build({
    root,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
    plugins: [
      {
        name: "composition",
        generateBundle(_, bundle) {
          for (const item of Object.values(bundle)) {
            if (item.type !== "chunk") continue;
            const parts = new Map();
            for (const [id, m] of Object.entries(item.modules))
              parts.set(owner(id), (parts.get(owner(id)) ?? 0) + m.renderedLength);
            chunks.push({ name: item.fileName, entry: item.isEntry, code: item.code, parts });
          }
        },
      },
    ],
  });
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

chunks.sort((a, b) => b.code.length - a.code.length);
let raw = 0;
let packed = 0;
for (const { name, entry, code, parts } of chunks) {
  const size = brotli(code);
  raw += code.length;
  packed += size;
  console.log(`${name}${entry ? " (entry)" : ""}: ${code.length} B raw, ${size} B brotli`);
  const rendered = [...parts.values()].reduce((s, n) => s + n, 0) || 1;
  const top = [...parts].sort((a, b) => b[1] - a[1]);
  for (const [what, n] of top.slice(0, perChunk))
    console.log(`  ${((100 * n) / rendered).toFixed(1).padStart(5)} %  ${what}`);
  if (top.length > perChunk) console.log(`        and ${top.length - perChunk} more`);
}
console.log(`${chunks.length} scripts: ${raw} B raw, ${packed} B brotli`);
