// The program as a desktop installs it: `make install`'s script into a DESTDIR, the entry and
// metainfo checked by Debian's own validators, the installed program started by the entry's Exec
// line in a real window, uninstalled to what stood before, and the Debian package read back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { FRIM_BINARY, childPids, isAlive, startDisplay, waitFor, x11 } from "./harness.mjs";
import { frimWindows } from "./page.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const BUILD = dirname(FRIM_BINARY);
const ID = "dev.frim.desktop";
const PREFIX = "/usr/local";

/** Every file under `dir`, as paths relative to it. */
function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name));
      else out.push(relative(dir, join(d, e.name)));
    }
  };
  if (existsSync(dir)) walk(dir);
  return out.sort();
}

/** The install script `make install` and `make uninstall` run, into `destdir`. */
function installer(action, destdir, record) {
  return execFileSync(join(ROOT, "tools/install.sh"), [action], {
    env: { ...process.env, BUILD, PREFIX, DESTDIR: destdir, FRIM_INSTALL_RECORD: record },
    encoding: "utf8",
    timeout: 120000,
  });
}

/** The width and height a PNG's header gives. */
function pngSize(path) {
  const b = readFileSync(path);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

/** The `[Desktop Entry]` keys of a desktop file. */
function desktopEntry(path) {
  const entry = {};
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

test("installs into a DESTDIR what a desktop needs, valid, and uninstalls exactly that", (t) => {
  const scratch = mkdtempSync(join(tmpdir(), "frim-install-"));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const dest = join(scratch, "root");
  const record = join(scratch, "record");
  // A folder that stood before the install, holding another program's entry, stays as it was.
  const apps = join(dest, PREFIX, "share/applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "other.desktop"), "[Desktop Entry]\n");

  installer("install", dest, record);
  const icon = (size) => `share/icons/hicolor/${size}x${size}/apps/${ID}.png`;
  assert.deepEqual(
    filesUnder(join(dest, PREFIX)),
    [
      "bin/frim",
      `share/applications/${ID}.desktop`,
      "share/applications/other.desktop",
      icon(128),
      icon(32),
      icon(512),
      `share/metainfo/${ID}.metainfo.xml`,
    ].sort(),
  );
  for (const size of [32, 128, 512]) assert.deepEqual(pngSize(join(dest, PREFIX, icon(size))), [size, size]);

  const desktopFile = join(apps, `${ID}.desktop`);
  const metainfo = join(dest, PREFIX, `share/metainfo/${ID}.metainfo.xml`);
  execFileSync("desktop-file-validate", [desktopFile], { encoding: "utf8" });
  execFileSync("appstreamcli", ["validate", "--no-net", "--pedantic", metainfo], { encoding: "utf8" });
  const entry = desktopEntry(desktopFile);
  assert.equal(entry.Name, "Frim");
  assert.equal(entry.Comment, "A desktop workbench for a coding agent");
  assert.equal(entry.Exec, "frim");
  assert.equal(entry.Icon, ID);
  assert.equal(entry.StartupNotify, "true");
  assert.equal(entry.StartupWMClass, ID);
  assert.match(entry.Categories, /(^|;)Development;/);
  const xml = readFileSync(metainfo, "utf8");
  assert.match(xml, /<metadata_license>CC0-1.0<\/metadata_license>/);
  assert.doesNotMatch(xml, /project_license/);
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${ID}.desktop</launchable>`));
  assert.match(xml, /<release version="1\.15\.0" date="\d{4}-\d{2}-\d{2}"\/>/);

  installer("uninstall", dest, record);
  assert.deepEqual(filesUnder(dest), [join(PREFIX.slice(1), "share/applications/other.desktop")]);
  // The folders the install made are gone; the one that stood before is kept.
  assert.equal(existsSync(join(dest, PREFIX, "bin")), false);
  assert.equal(existsSync(join(dest, PREFIX, "share/icons")), false);
  assert.equal(existsSync(join(dest, PREFIX, "share/metainfo")), false);
  assert.throws(() => installer("uninstall", dest, record), /no install into/);
});

test("the installed program, started by its entry's Exec line, has the entry's window class and launch id", async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), "frim-install-run-"));
  const dest = join(scratch, "root");
  installer("install", dest, join(scratch, "record"));
  const disp = await startDisplay();
  /** @type {import("node:child_process").ChildProcess | null} */
  let program = null;
  t.after(async () => {
    const helpers = program?.pid ? childPids(program.pid) : [];
    program?.kill("SIGKILL");
    await waitFor("the program's helpers to end", () => helpers.every((pid) => !isAlive(pid)), 5000).catch(() => {});
    disp.stop();
    rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
  });

  const entry = desktopEntry(join(dest, PREFIX, `share/applications/${ID}.desktop`));
  const home = join(scratch, "home");
  mkdirSync(home);
  const launchId = `frim-test-launch-${process.pid}_TIME0`;
  const [cmd, ...args] = entry.Exec.split(" ");
  program = spawn(cmd, args, {
    env: {
      ...process.env,
      PATH: `${join(dest, PREFIX, "bin")}:${process.env.PATH}`,
      DISPLAY: disp.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      DESKTOP_STARTUP_ID: launchId,
      WAYLAND_DISPLAY: "",
    },
    stdio: "ignore",
  });
  const [win] = await waitFor(
    "the installed program's window",
    () => {
      const shown = frimWindows(disp.display);
      return shown.length ? shown : null;
    },
    60000,
  );
  assert.match(x11(disp.display, "xprop", ["-id", win, "WM_CLASS"]), new RegExp(`= "frim", "${entry.StartupWMClass}"`));
  // The launch's startup-notification id reaches the window's group, so the desktop ends the
  // launch feedback and lets the window take focus.
  const leader = /window id # (0x[0-9a-f]+)/i.exec(x11(disp.display, "xprop", ["-id", win, "WM_CLIENT_LEADER"]));
  assert.ok(leader, "the window names its group leader");
  assert.match(x11(disp.display, "xprop", ["-id", leader[1], "_NET_STARTUP_ID"]), new RegExp(`"${launchId}"`));
});

test("make deb's package holds the install, with its dependencies and the program's facts", () => {
  for (const old of readdirSync(BUILD)) if (/^frim_.*\.deb$/.test(old)) rmSync(join(BUILD, old));
  execFileSync("cpack", ["-G", "DEB"], { cwd: BUILD, encoding: "utf8", timeout: 300000 });
  const debs = readdirSync(BUILD).filter((f) => /^frim_.*\.deb$/.test(f));
  const arch = execFileSync("dpkg", ["--print-architecture"], { encoding: "utf8" }).trim();
  assert.deepEqual(debs, [`frim_1.15.0_${arch}.deb`]);
  const deb = join(BUILD, debs[0]);

  const info = execFileSync("dpkg-deb", ["-I", deb], { encoding: "utf8" });
  const field = (name) => new RegExp(`^ ${name}: (.*)$`, "m").exec(info)?.[1] ?? "";
  assert.equal(field("Package"), "frim");
  assert.equal(field("Version"), "1.15.0");
  assert.equal(field("Maintainer"), "The Frim developers");
  assert.equal(field("Description"), "A desktop workbench for a coding agent");
  const depends = field("Depends")
    .split(/,\s*/)
    .map((d) => d.split(" ")[0]);
  for (const needed of ["curl", "git", "libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libssh-4"])
    assert.ok(depends.includes(needed), `Depends names ${needed}: ${field("Depends")}`);

  const files = execFileSync("dpkg-deb", ["-c", deb], { encoding: "utf8" })
    .split("\n")
    .filter((l) => l && !l.startsWith("d"))
    .map((l) => l.split(/\s+/).slice(5).join(" "))
    .sort();
  assert.deepEqual(
    files,
    [
      "./usr/bin/frim",
      `./usr/share/applications/${ID}.desktop`,
      `./usr/share/icons/hicolor/128x128/apps/${ID}.png`,
      `./usr/share/icons/hicolor/32x32/apps/${ID}.png`,
      `./usr/share/icons/hicolor/512x512/apps/${ID}.png`,
      `./usr/share/metainfo/${ID}.metainfo.xml`,
    ].sort(),
  );
});
