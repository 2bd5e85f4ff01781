"""Puts the PC's 8 x 16 text font into the web page.

    pc_font.py FONT.ttf PAGE.html OUT.html

FONT.ttf is the VGA's ROM font as a TrueType font (Debian's fonts-pc:
Px_IBM_VGA8.ttf, whose glyphs are the ROM's pixels as squares in a cell
half an em wide and one em high: 8 x 16 pixels at 16 px). It is cut down to code page 437's 256
characters and written as WOFF2 into the @font-face that the line
"/* pc-font */" in PAGE.html stands for, so that the page needs no file
besides those the door serves. Every one of the 256 must be in the font:
a missing one stops the build, since the page would then draw that
character with another font."""

import base64
import io
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "Vuffel PC"
MARK = "/* pc-font */"

# Code page 437's glyphs for the control bytes and DEL, as the PC's screen
# shows them; the rest is Python's cp437.
LOW = ("\u0020\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
       "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def cp437_characters():
    chars = [LOW[b] if b < 32 else bytes([b]).decode("cp437") for b in range(256)]
    chars[0x7F] = "\u2302"
    return chars


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: pc_font.py FONT.ttf PAGE.html OUT.html")
    font_path, page_path, out_path = argv[1:]
    font = TTFont(font_path)
    cmap = font.getBestCmap()
    chars = cp437_characters()
    missing = ["%02X" % b for b, c in enumerate(chars) if ord(c) not in cmap]
    if missing:
        sys.exit("%s lacks code page 437's %s" % (font_path, " ".join(missing)))
    em = font["head"].unitsPerEm
    width = font["hmtx"][cmap[ord("A")]][0]
    height = font["hhea"].ascent - font["hhea"].descent
    if width * 2 != em or height != em:
        sys.exit("%s is not 8 x 16: a cell is %d x %d of %d units" % (font_path, width, height, em))

    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = []
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["FFTM"]  # the maker's time stamps
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted({ord(c) for c in chars}))
    subsetter.subset(font)
    font.flavor = "woff2"
    data = io.BytesIO()
    font.save(data)

    face = ('@font-face { font-family: "%s"; src: url(data:font/woff2;base64,%s) format("woff2"); }'
            % (FAMILY, base64.b64encode(data.getvalue()).decode("ascii")))
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    if page.count(MARK) != 1:
        sys.exit("%s has no single %s line for the font" % (page_path, MARK))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(page.replace(MARK, face))


if __name__ == "__main__":
    main(sys.argv)
