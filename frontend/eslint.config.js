// Lint: TypeScript's recommended rules, React's hooks rules, and the direction of imports
// between the folders of src/ (see the README's "What is where"). Warnings fail the run.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

/** The lower folders each folder may import from (besides itself). */
const lower = {
  model: [],
  native: ["model"],
  styles: ["model"],
  workspace: ["native", "model"],
  markdown: ["native", "model"],
  agent: ["workspace", "native", "model"],
  session: ["agent", "workspace", "native", "model", "styles"],
  commands: ["session", "agent", "workspace", "native", "model"],
  ui: [],
};
const lowerFolders = Object.keys(lower);

/** Folders of views: they import the lower folders, ui/ and commands/, never each other. */
const views = [
  "layout",
  "titlebar",
  "new-session",
  "conversation",
  "composer",
  "toasts",
  "sidebar",
  "header",
  "palette",
  "dialogs",
  "workbench",
  "settings",
  "computers",
];

const folderImport = (folder) => `^(\\.\\./)+${folder}(/|$)`;

function restrict(folders, message) {
  return {
    "no-restricted-imports": [
      "error",
      { patterns: folders.map((folder) => ({ regex: folderImport(folder), message: `${message} (${folder}/)` })) },
    ],
  };
}

const layerRules = Object.entries(lower).map(([folder, allowed]) => ({
  files: [`src/${folder}/**/*.{ts,tsx}`],
  ignores: ["**/*.test.{ts,tsx}", "**/testing/**"],
  rules: restrict(
    [...lowerFolders, ...views].filter((f) => f !== folder && !allowed.includes(f)),
    `${folder}/ may import only from ${allowed.length ? allowed.join("/, ") + "/" : "itself"}`,
  ),
}));

const viewRules = views
  .filter((view) => view !== "layout")
  .map((view) => ({
    files: [`src/${view}/**/*.{ts,tsx}`],
    ignores: ["**/*.test.{ts,tsx}", "**/testing/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            ...views
              .filter((other) => other !== view)
              .map((other) => ({
                // another view's public index is fine (a view embedded in another); its files are not
                regex: `^(\\.\\./)+${other}/`,
                message: `views do not reach into another view's files (${other}/); use its index, ui/ or the session's hooks`,
              })),
          ],
        },
      ],
    },
  }));

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "tests/browser/.shots/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["**/*.{js,mjs}", "vite.config.ts", "scripts/**"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  ...layerRules,
  ...viewRules,
  {
    // The fake model server's argument parsing, kept as its owners wrote it.
    files: ["src/agent/loop/testing/fakeProvider.mjs"],
    rules: { "no-useless-assignment": "off" },
  },
);
