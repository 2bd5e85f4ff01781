"""Compares the page's screenshot with the PC's font, cell by cell.

    web_font.py FONT.ttf SCREENSHOT.png CELLS.json

CELLS.json (from web_font.mjs) says where the terminal's first cell stands
and which code page 437 byte each cell shows. Each cell of the screenshot,
8 x 16 pixels, lit where the picture is brighter than the PC's dark grey,
must be the font's bitmap of that character pixel for pixel: the ROM's
shapes, unscaled and unsmoothed, the lines of box characters meeting their
neighbours'. FONT.ttf is the font the page was made from, whose glyphs are
pixel squares (100 units a pixel, the baseline 12 pixels down)."""

import json
import struct
import sys
import zlib

from fontTools.ttLib import TTFont


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG, as
    Chromium writes its screenshots."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s is not a PNG" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit("%s: a PNG of depth %d, colour type %d, interlace %d is not read here"
                 % (path, depth, colour, interlace))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def glyph_bitmap(font, char):
    """The 16 rows of 8 pixels (True lit) of char's glyph, each pixel lit
    where its centre is inside the outline (nonzero winding); a character
    the font lacks, or a control, is blank."""
    cmap = font.getBestCmap()
    blank = [[False] * 8 for _ in range(16)]
    if ord(char) not in cmap or ord(char) < 32 or ord(char) == 127:
        return blank
    glyf = font["glyf"]
    glyph = glyf[cmap[ord(char)]]
    if glyph.numberOfContours <= 0:
        return blank
    coords, ends, _ = glyph.getCoordinates(glyf)
    contours, start = [], 0
    for end in ends:
        contours.append(list(coords[start:end + 1]))
        start = end + 1
    bitmap = []
    for row in range(16):
        y = 1200 - (row + 0.5) * 100
        line = []
        for col in range(8):
            x = (col + 0.5) * 100
            winding = 0
            for contour in contours:
                for i, (x0, y0) in enumerate(contour):
                    x1, y1 = contour[(i + 1) % len(contour)]
                    if (y0 <= y) != (y1 <= y):
                        at = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                        if at > x:
                            winding += 1 if y1 > y0 else -1
            line.append(winding != 0)
        bitmap.append(line)
    return bitmap


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: web_font.py FONT.ttf SCREENSHOT.png CELLS.json")
    font = TTFont(argv[1])
    width, height, pixels = read_png(argv[2])
    with open(argv[3]) as f:
        placed = json.load(f)
    ox, oy = int(placed["x"]), int(placed["y"])
    wrong, lit_cells = [], 0
    for row, col, byte in placed["cells"]:
        want = glyph_bitmap(font, bytes([byte]).decode("cp437"))
        got = []
        for py in range(16):
            y = oy + row * 16 + py
            got.append([max(pixels[y][ox + col * 8 + px]) > 0x55 for px in range(8)]
                       if y < height and ox + col * 8 + 8 <= width else [None] * 8)
        if any(any(line) for line in want):
            lit_cells += 1
        if got != want:
            def picture(bitmap):
                return ["".join("#" if p else "." for p in line) for line in bitmap]
            wrong.append("byte %02X at row %d, column %d: the page shows / the font has\n%s"
                         % (byte, row + 1, col + 1,
                            "\n".join("  %s  %s" % pair for pair in zip(picture(got), picture(want)))))
    if lit_cells < 200:
        sys.exit("only %d of the cells have a glyph with pixels: the test's cells are wrong" % lit_cells)
    if wrong:
        sys.exit("%d of %d cells are not the PC's font:\n%s"
                 % (len(wrong), len(placed["cells"]), "\n".join(wrong[:6])))
    print("web_font: %d cells as the PC's font draws them, %d of them with pixels"
          % (len(placed["cells"]), lit_cells))


if __name__ == "__main__":
    main(sys.argv)
