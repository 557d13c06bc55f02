import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("renders the product name and every accent preset", () => {
    const html = renderToString(<App />);
    expect(html).toContain("Frim Desktop");
    expect(html.match(/data-testid="accent-/g)).toHaveLength(12);
  });
});
