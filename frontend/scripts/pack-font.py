"""Packs a subset variable font into WOFF2 for the page, with two savings make-fonts.sh asks for.

1. Outline variations stored more sparsely. A variation lists a move for each outline point, or
   for some of them, the rest following by interpolation; here points are dropped from the list
   wherever interpolation lands within TOLERANCE font units (of 1,000 to the em) of the stored
   move. The faces' default weight (400) has no moves at all and draws exactly as before; at the
   page's other weights (450 to 700) only a tenth to three fifths of a move applies, so an edge
   moves by 3 units at most, under 0.05 px at the page's sizes. The four metric points of each glyph (its
   origin and advance) keep their moves exactly.
2. The horizontal metrics table transformed as WOFF2 allows (side bearings that equal an
   outline's left edge are left out and rebuilt by the reader): lossless.

Usage: pack-font.py IN.ttf OUT.woff2
"""
import io
import sys

from fontTools.ttLib import TTFont, woff2
from fontTools.varLib.iup import iup_delta, iup_delta_optimize

TOLERANCE = 4


def tighten(font):
    glyf, gvar = font["glyf"], font["gvar"]
    for name, variations in gvar.variations.items():
        glyph = glyf[name]
        if glyph.isComposite():
            # A composite's points are its components' offsets: each one alone.
            coords, ends = [(0, 0)] * len(glyph.components), list(range(len(glyph.components)))
        elif glyph.numberOfContours > 0:
            coords, ends, _ = glyph.getCoordinates(glyf)
            coords, ends = list(coords), list(ends)
        else:
            continue
        coords += [(0, 0)] * 4  # the metric points
        for variation in variations:
            stored = variation.coordinates
            full = [tuple(d) for d in iup_delta(stored, coords, ends)] if None in stored else stored
            sparse = iup_delta_optimize(full, coords, ends, tolerance=TOLERANCE)[:-4] + list(stored[-4:])
            if sparse.count(None) > stored.count(None):
                variation.coordinates = [d if d is None else (round(d[0]), round(d[1])) for d in sparse]


def main(src, dst):
    font = TTFont(src)
    if "gvar" in font:
        tighten(font)
    sfnt = io.BytesIO()
    font.save(sfnt)
    sfnt.seek(0)
    with open(dst, "wb") as out:
        woff2.compress(sfnt, out, transform_tables={"glyf", "loca", "hmtx"})


if __name__ == "__main__":
    main(*sys.argv[1:])
