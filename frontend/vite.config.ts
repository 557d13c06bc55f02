import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [
    react(),
    {
      // The page's comments explain it to its readers; the embedded copy does without them.
      name: "page-without-comments",
      apply: "build",
      transformIndexHtml: {
        order: "post",
        handler: (html) => html.replace(/<!--[\s\S]*?-->\s*/g, "").replace(/^\s*\/\/.*\n/gm, ""),
      },
    },
  ],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // One style sheet, loaded with the page: a view fetched later never waits for styles of its
    // own, and one file compresses better than a handful of small ones.
    cssCodeSplit: false,
    // The page declares no module preloads of its own; the engine supports those it adds.
    modulePreload: { polyfill: false },
    // The page ships embedded and compressed, so every byte counts against each start: terser with
    // more passes leaves a few percent less than esbuild's single pass, after compression too.
    minify: "terser",
    terserOptions: { ecma: 2020, compress: { passes: 3 }, format: { comments: false } },
  },
  test: { include: ["src/**/*.test.{ts,tsx}"], environment: "node" },
});
