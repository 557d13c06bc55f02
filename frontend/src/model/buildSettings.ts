// Addresses beyond this machine that the build names, gathered in one place. Every test points
// them at loopback listeners, so no test ever reaches a public host.
//
// - Addresses the page itself uses are read at build time from environment variables named
//   VITE_FRIM_… (Vite puts them on import.meta.env); `buildSetting` gives the variable's value,
//   or the default written beside its use when the build was not given one.
// - The runtime tab's network diagnostics are made by the native side. Their hosts are the
//   compile definitions FRIM_HUB_HOST, FRIM_GITHUB_API_HOST and FRIM_NPM_REGISTRY_HOST
//   (CMakeLists.txt), and the program takes replacements for its four targets, as "host:port"
//   texts separated by commas and in target order, from the environment variable below.

/** The environment variable that moves the network diagnostics' targets (read by the program). */
export const diagnosticsTargetsVariable = "FRIM_DIAGNOSTICS_TARGETS";

export function buildSetting(name: `VITE_FRIM_${string}`, fallback: string): string {
  const env = (import.meta as ImportMeta & { env?: Record<string, unknown> }).env;
  const value = env?.[name];
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** The public demonstration site behind the built-in preview page's "Test Live URL" button. */
export function demoSiteUrl(): string {
  return buildSetting("VITE_FRIM_DEMO_SITE_URL", "https://example.com/");
}
