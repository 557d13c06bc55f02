import { describe, expect, it } from "vitest";
import { errorMessage, errorNotice, errorTextForm } from "./errorText";

class Cancelled extends Error {
  constructor() {
    super("sign-in cancelled");
    this.name = "Cancelled";
  }
}

describe("a failure as text", () => {
  it.each<[string, unknown, string, string, string]>([
    ["a command's rejection", "Permission denied", "Permission denied", "Permission denied", "Permission denied"],
    ["a page error", new Error("x"), "x", "Error: x", "Error: x"],
    ["a page error of its own kind", new TypeError("x"), "x", "TypeError: x", "Error: x"],
    ["a named error", new Cancelled(), "sign-in cancelled", "Cancelled: sign-in cancelled", "Error: sign-in cancelled"],
    ["anything else", 42, "42", "42", "42"],
  ])("%s", (_what, error, message, form, notice) => {
    expect(errorMessage(error)).toBe(message);
    expect(errorTextForm(error)).toBe(form);
    expect(errorNotice(error)).toBe(notice);
  });
});
