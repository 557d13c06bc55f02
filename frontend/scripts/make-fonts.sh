#!/usr/bin/env bash
# Writes public/fonts/*.woff2 from the geist package's variable fonts, trimmed to what the page can
# draw: the whole weight range (100 to 900, as the faces are declared) and the OpenType features a
# browser applies by default, plus tabular figures (font-variant-numeric). Every character stays,
# drawn as before to within a level or two of grey at an outline's edge; the alternates only a
# feature the page never turns on reaches (stylistic sets, fractions, superiors, ...) go, and with
# them a fifth of the bytes. scripts/pack-font.py then stores the outlines' variations more
# sparsely (the default weight exact, the others within a few thousandths of the em) and packs
# the WOFF2 file.
# Run: scripts/make-fonts.sh   (needs fontTools with brotli: python3-fonttools and python3-brotli, which tools/setup.sh installs)
set -euo pipefail
cd "$(dirname "$0")/.."
PY=/usr/bin/python3
FEATURES=ccmp,locl,liga,clig,calt,rlig,rvrn,kern,mark,mkmk,tnum
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for face in geist-sans/Geist geist-mono/GeistMono; do
  name=$(basename "$face")
  "$PY" -m fontTools.subset "node_modules/geist/dist/fonts/$face-Variable.woff2" --unicodes='*' --layout-features="$FEATURES" --no-glyph-names \
    --name-IDs='*' --notdef-outline --output-file="$tmp/$name.ttf"
  "$PY" scripts/pack-font.py "$tmp/$name.ttf" "public/fonts/$name-Variable.woff2"
done
ls -l public/fonts/*.woff2
