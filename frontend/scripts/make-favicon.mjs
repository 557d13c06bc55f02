// Draws the application mark into public/favicon.svg and rasterises it into public/favicon.ico
// (32 and 256 px PNG images, 56 levels a channel) with the headless Chromium used for the page
// tests, then packs the images' pixels tighter, unchanged, with zopflipng (Debian's zopfli
// package) when it is there.
// Run: node scripts/make-favicon.mjs   (needs /usr/bin/chromium)
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const publicDir = fileURLToPath(new URL("../public/", import.meta.url));

// A four-pointed star with concave sides: a superellipse |x/a|^p + |y/b|^p = 1 with p < 1.
// Side points 21.16 from the centre, top and bottom 23; p is chosen so the sides pass 11.25
// from the centre on the diagonals.
const cx = 32,
  cy = 32,
  a = 21.16,
  b = 23,
  diagonal = 11.25;
const d = diagonal / Math.SQRT2;
let lo = 0.2,
  hi = 1;
for (let i = 0; i < 60; i++) {
  const p = (lo + hi) / 2;
  if ((d / a) ** p + (d / b) ** p > 1) lo = p;
  else hi = p;
}
const p = (lo + hi) / 2;
const points = [];
for (let i = 0; i < 720; i++) {
  const t = -Math.PI / 2 + (i * 2 * Math.PI) / 720;
  const c = Math.cos(t),
    s = Math.sin(t);
  const x = cx + a * Math.sign(c) * Math.abs(c) ** (2 / p);
  const y = cy + b * Math.sign(s) * Math.abs(s) ** (2 / p);
  // at one decimal a point moves at most 0.05 of the 64 units (a fifth of a pixel at 256 px),
  // and the file packs into a third less than at two
  points.push(`${+x.toFixed(1)},${+y.toFixed(1)}`);
}

const svg = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64" viewBox="0 0 64 64">
<defs>
<linearGradient id="chrome" gradientUnits="userSpaceOnUse" x1="0" y1="9" x2="0" y2="55">
<stop offset="0" stop-color="#ffffff"/><stop offset=".3" stop-color="#d4d4d4"/><stop offset=".47" stop-color="#f2f2f2"/><stop offset=".5" stop-color="#ffffff"/><stop offset=".505" stop-color="#7c7c7c"/><stop offset=".72" stop-color="#9c9c9c"/><stop offset="1" stop-color="#d6d6d6"/>
</linearGradient>
<radialGradient id="glow" gradientUnits="userSpaceOnUse" cx="32" cy="32" r="9.66">
<stop offset="0" stop-color="#ffffff"/><stop offset=".45" stop-color="#ffffff" stop-opacity=".7"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
</radialGradient>
<polygon id="star" points="${points.join(" ")}"/>
</defs>
<rect width="64" height="64" rx="14" fill="#0a0a09"/>
<use xlink:href="#star" fill="url(#chrome)"/>
<use xlink:href="#star" fill="url(#glow)"/>
</svg>
`;
writeFileSync(publicDir + "favicon.svg", svg);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
// Each colour channel is kept to 56 levels (alpha as drawn): the grey gradients of the mark then
// pack into about 70 % of the bytes, and a step of under 5 in 255 shows no banding at the icon's
// sizes (magnified four times, faint steps show in the glow). At 32 levels the glow shows rings.
const levels = 56;
const images = [];
try {
  const page = await browser.newPage();
  await page.setContent("<html><body></body></html>");
  for (const size of [32, 256]) {
    const url = await page.evaluate(
      async ({ svg, size, levels }) => {
        const image = new Image();
        image.src = "data:image/svg+xml;base64," + btoa(svg);
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = size;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0, size, size);
        const pixels = context.getImageData(0, 0, size, size);
        const step = 255 / (levels - 1);
        for (let i = 0; i < pixels.data.length; i++)
          if (i % 4 !== 3) pixels.data[i] = Math.round(Math.round(pixels.data[i] / step) * step);
        context.putImageData(pixels, 0, 0);
        return canvas.toDataURL("image/png");
      },
      { svg, size, levels },
    );
    images.push({ size, png: Buffer.from(url.slice(url.indexOf(",") + 1), "base64") });
  }
} finally {
  await browser.close();
}

/**
 * `png` with an sBIT chunk after its header saying all 8 bits of each channel count. zopflipng
 * keeps the colour type of an image whose sBIT it is told to keep, and with 56 levels a channel
 * it would otherwise write the 256 px image with a palette: the icon's images are RGBA.
 */
function withSignificantBits(png) {
  const data = Buffer.from("sBIT\x08\x08\x08\x08", "latin1");
  const chunk = Buffer.alloc(12 + 4);
  chunk.writeUInt32BE(4, 0);
  data.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(data), 12);
  const afterHeader = 8 + 8 + 13 + 4;
  return Buffer.concat([png.subarray(0, afterHeader), chunk, png.subarray(afterHeader)]);
}

// Chromium writes its images for speed; the program embeds these ones in every build, and
// zopflipng stores the same pixels in a fifth less. Without it the images stay as they are.
function packed(png) {
  const dir = mkdtempSync(join(tmpdir(), "favicon-"));
  try {
    writeFileSync(join(dir, "in.png"), withSignificantBits(png));
    const run = spawnSync(
      "zopflipng",
      ["-y", "--iterations=30", "--filters=01234mepb", "--keepchunks=sBIT", "in.png", "out.png"],
      { cwd: dir },
    );
    return run.status === 0 ? readFileSync(join(dir, "out.png")) : png;
  } catch {
    return png;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
for (const image of images) image.png = packed(image.png);

// ICO container: a directory of PNG-compressed images.
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = 6 + 16 * images.length;
const entries = images.map(({ size, png }) => {
  const entry = Buffer.alloc(16);
  entry.writeUInt8(size >= 256 ? 0 : size, 0);
  entry.writeUInt8(size >= 256 ? 0 : size, 1);
  entry.writeUInt16LE(1, 4);
  entry.writeUInt16LE(32, 6);
  entry.writeUInt32LE(png.length, 8);
  entry.writeUInt32LE(offset, 12);
  offset += png.length;
  return entry;
});
writeFileSync(publicDir + "favicon.ico", Buffer.concat([header, ...entries, ...images.map((i) => i.png)]));
console.log(`p = ${p.toFixed(4)}; wrote favicon.svg and favicon.ico`);
