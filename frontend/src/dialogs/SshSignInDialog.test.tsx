// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { click, key, mount, typeInto, unmountAll } from "../layout/testRender";
import type { SshCredentials, SshHost } from "../model/types";
import { credentialsFromField } from "./SshSignInDialog.credentials";
import { SshSignInDialog } from "./SshSignInDialog";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

const pwHost: SshHost = {
  id: "ssh-pw",
  name: "pw",
  host: "10.0.0.5",
  port: 2222,
  user: "deploy",
  authType: "password",
};
const keyHost: SshHost = {
  id: "ssh-key",
  name: "key",
  host: "build.lan",
  port: 0,
  user: "ci",
  authType: "key",
  keyPath: "~/.ssh/ci",
};

function render(host: SshHost | null) {
  const submitted: SshCredentials[] = [];
  let closed = 0;
  const props = { onSubmit: (c: SshCredentials) => void submitted.push(c), onClose: () => void closed++ };
  const view = mount(<SshSignInDialog host={host} {...props} />);
  return {
    view,
    submitted,
    closed: () => closed,
    show: (next: SshHost | null) => view.rerender(<SshSignInDialog host={next} {...props} />),
  };
}

const input = (view: ReturnType<typeof mount>) => view.get<HTMLInputElement>("input");

describe("credentials from the field", () => {
  it.each([
    [pwHost, "", null],
    [pwHost, "  ", { password: "  " }],
    [pwHost, " s3cret ", { password: " s3cret " }],
    [keyHost, "", {}],
    [keyHost, " pass ", { keyPassphrase: " pass " }],
  ])("%s with %j", (host, text, credentials) => {
    expect(credentialsFromField(host, text)).toEqual(credentials);
  });
});

describe("SshSignInDialog", () => {
  it("draws nothing without a pending request", () => {
    const { view } = render(null);
    expect(view.container.innerHTML).toBe("");
  });

  it("asks a password host for its password, masked and focused, and sends it as typed", () => {
    const { view, submitted } = render(pwHost);
    expect(view.get("[role=dialog]").getAttribute("aria-label")).toBe("SSH Sign-In Required");
    expect(view.get(".ssh-signin-text").textContent).toBe(
      "Connect to deploy@10.0.0.5:2222 to run this session. Credentials stay in memory only and are never written to disk.",
    );
    expect(view.get(".ssh-signin-label").textContent).toBe("Password");
    expect(input(view).type).toBe("password");
    expect(document.activeElement).toBe(input(view));
    expect(view.button("Connect").disabled).toBe(true);
    key(input(view), { key: "Enter" });
    view.get<HTMLFormElement>("form").requestSubmit();
    expect(submitted).toEqual([]);
    typeInto(input(view), "   ");
    expect(view.button("Connect").disabled).toBe(false);
    view.get<HTMLFormElement>("form").requestSubmit(); // Enter in the field submits the form
    click(view.button("Connect"));
    expect(submitted).toEqual([{ password: "   " }, { password: "   " }]);
  });

  it("asks a key host for an optional passphrase; empty answers with an empty record", () => {
    const { view, submitted } = render(keyHost);
    expect(view.get(".ssh-signin-target").textContent).toBe("ci@build.lan:22");
    expect(view.get(".ssh-signin-label").textContent).toBe("Key passphrase (leave empty if unencrypted)");
    expect(view.button("Connect").disabled).toBe(false);
    click(view.button("Connect"));
    typeInto(input(view), "pass phrase");
    view.get<HTMLFormElement>("form").requestSubmit();
    expect(submitted).toEqual([{}, { keyPassphrase: "pass phrase" }]);
  });

  it("answers nothing from the backdrop, the close button and Cancel, but not from a click inside", () => {
    const { view, closed, submitted } = render(pwHost);
    click(view.get(".modal-window"));
    click(view.get(".ssh-signin-text"));
    expect(closed()).toBe(0);
    click(view.get(".modal-scrim"));
    click(view.button("Close"));
    click(view.button("Cancel"));
    expect(closed()).toBe(3);
    expect(submitted).toEqual([]);
  });

  it("empties the field for another host or after the request ends, and keeps it for the same host", () => {
    const { view, show } = render(pwHost);
    typeInto(input(view), "typed");
    show({ ...pwHost });
    expect(input(view).value).toBe("typed");
    show(keyHost);
    expect(input(view).value).toBe("");
    typeInto(input(view), "other");
    show(null);
    show(keyHost);
    expect(input(view).value).toBe("");
  });

  it("marks Esc as handled so that nothing behind the dialog acts on it", () => {
    const { view } = render(pwHost);
    expect(key(input(view), { key: "Escape" }).defaultPrevented).toBe(true);
    expect(key(input(view), { key: "a" }).defaultPrevented).toBe(false);
    view.unmount();
    expect(key(document.body, { key: "Escape" }).defaultPrevented).toBe(false);
  });
});
