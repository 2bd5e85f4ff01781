"""Checks of the door's screen as a tmux pane shows it, and of its files;
the one reader of tmux's colour output (`capture-pane -e`) for every test.

  pane.py opening PLAIN ESCAPED
      the opening screen: texts and colours, rows 1 to 11
  pane.py row PLAIN ESCAPED ROW TEXT COLOUR
      row ROW shows TEXT in the SGR foreground COLOUR on black
  pane.py answer PLAIN ESCAPED ROW ANSWERS NAME
      row ROW holds one of the dog's answers (the file ANSWERS, answers.py's
      format), all in bright blue; prints "silent" for the answer that says
      nothing, "answer" otherwise
  pane.py report TEXT MESSAGE [only]
      the fatal-error report (heading, then MESSAGE) on two lines in a row
      of TEXT; with "only", no other line of TEXT holds anything
  pane.py dropfile BEFORE AFTER LOWEST HIGHEST
      AFTER is BEFORE byte for byte but for the minutes' line (19), which
      holds a number of minutes from LOWEST to HIGHEST
  pane.py glyphs PLAIN ESCAPED 16|8
      the console probe's screen: every code-page-437 glyph in rows 1 to 8,
      the 16 colours (8: bright as bold), backgrounds and blink in rows 10-12
  pane.py ascii PLAIN
      the console probe's glyphs as ASCII look-alikes, one cell each
PLAIN and ESCAPED are `capture-pane -p` and `capture-pane -p -e` outputs.
Every failed check is printed on standard error; the exit code is 1 if any failed.
"""
import os
import re
import sys
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import answers  # noqa: E402
from drop_tables import DOOR_SYS  # noqa: E402

BAD = []


def bad(msg):
    BAD.append(msg)
    print(msg, file=sys.stderr)


# The colours as the door's 16-colour terminal shows them.
BRIGHT_RED, GREY, RED, BRIGHT_BLUE = 91, 37, 31, 94
BLACK_BG = 40

HEADING = "-GURU-MEDiTATiON" + "\u2500" * 60


def rows_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


# PC colour n is ANSI colour ANSI_OF_PC[n]; the table is its own inverse.
ANSI_OF_PC = PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


class Sgr(namedtuple("Sgr", "fg bg bold blink")):
    """A cell's rendition: fg 30..37, 90..97 or 39 (the default), bg
    40..47, 100..107 or 49."""

    def pc(self):
        """As a PC attribute byte: the default colours are grey on black,
        bold makes the foreground bright, blink is bit 7."""
        f = 7 if self.fg == 39 else PC_OF_ANSI[self.fg % 10] | (8 if self.fg >= 90 else 0)
        if self.bold:
            f |= 8
        b = 0 if self.bg == 49 else PC_OF_ANSI[self.bg % 10]
        return f | b << 4 | (0x80 if self.blink else 0)


PLAIN = Sgr(39, 49, False, False)


class UnknownRendition(Exception):
    pass


def parse_escaped(text, strict=False):
    """Rows of (character, Sgr) of a `capture-pane -e` output, the SGR state
    carried from row to row as tmux writes it. With `strict`, a rendition
    these checks do not know raises UnknownRendition."""
    sgr = PLAIN
    out = []
    for line in text.split("\n"):
        row = []
        for m in re.finditer(r"\x1b\[([0-9;:]*)m|(.)", line):
            if m.group(2) is not None:
                row.append((m.group(2), sgr))
                continue
            codes = [int(c) if c else 0 for c in re.split("[;:]", m.group(1))]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    sgr = PLAIN
                elif c in (1, 22):
                    sgr = sgr._replace(bold=c == 1)
                elif c in (5, 25):
                    sgr = sgr._replace(blink=c == 5)
                elif 30 <= c <= 37 or 90 <= c <= 97 or c == 39:
                    sgr = sgr._replace(fg=c)
                elif 40 <= c <= 47 or 100 <= c <= 107 or c == 49:
                    sgr = sgr._replace(bg=c)
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5 and codes[i + 2] < 16:
                    n = codes[i + 2]
                    base = (30 if c == 38 else 40) + (60 if n & 8 else 0)
                    sgr = sgr._replace(**{"fg" if c == 38 else "bg": base + (n & 7)})
                    i += 2
                elif strict:
                    raise UnknownRendition(m.group(0))
                i += 1
        out.append(row)
    return out


def cells(path):
    """Rows of (character, foreground, background) of an ESCAPED file."""
    with open(path, encoding="utf-8") as f:
        return [[(ch, s.fg, s.bg) for ch, s in row] for row in parse_escaped(f.read())]


def check_row(plain, esc, row, text, fg, what):
    got = plain[row - 1].rstrip(" ")
    if got != text.rstrip(" "):
        bad(f"row {row} ({what}): got {got!r}, want {text!r}")
        return
    for col, (ch, f, b) in enumerate(esc[row - 1][: len(got)], 1):
        if ch != " " and (f, b) != (fg, BLACK_BG):
            bad(f"row {row} ({what}) column {col} {ch!r}: colour {f} on {b}, want {fg} on {BLACK_BG}")
            return


def opening(plain_path, esc_path):
    plain, esc = rows_of(plain_path), cells(esc_path)
    title = plain[0].rstrip(" ")
    if len(title) != 42 or "Vuffel" not in title:
        bad(f"row 1: got {title!r}, want a title of 42 characters naming Vuffel")
    else:
        check_row(plain, esc, 1, title, BRIGHT_RED, "title")
    check_row(plain, esc, 3, "Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla",
              GREY, "intro")
    check_row(plain, esc, 4, "lilla värld ibland. Så går det när man överdoserar Milkinis! :) ",
              GREY, "intro")
    check_row(plain, esc, 7, "Vuffel avbryter", RED, "interruption")
    check_row(plain, esc, 8, "för en pratstund:", RED, "interruption")
    check_row(plain, esc, 10, "Hejsan hej!", BRIGHT_BLUE, "greeting")
    for row in (2, 5, 6, 9, 11):
        if plain[row - 1].strip():
            bad(f"row {row}: want it empty, got {plain[row - 1]!r}")


def row(plain_path, esc_path, row, text, colour):
    check_row(rows_of(plain_path), cells(esc_path), int(row), text, int(colour), "text")


def answer(plain_path, esc_path, row, answers_txt, name):
    plain, esc = rows_of(plain_path), cells(esc_path)
    row = int(row)
    got = plain[row - 1].rstrip(" ")
    if got == "":
        print("silent")
        return
    if got not in answers.answers(name, answers_txt):
        bad(f"row {row}: {got!r} is none of the dog's answers")
        return
    check_row(plain, esc, row, got, BRIGHT_BLUE, "answer")
    print("answer")


def report(text_path, message, only=None):
    lines = [line.rstrip(" ") for line in rows_of(text_path)]
    for i in range(len(lines) - 1):
        if lines[i] == HEADING and lines[i + 1] == message:
            break
    else:
        bad(f"no report {HEADING!r} / {message!r} in:\n" + "\n".join(lines))
        return
    if only == "only":
        others = [line for j, line in enumerate(lines) if line and j not in (i, i + 1)]
        if others:
            bad(f"more than the report: {others!r}")


def dropfile(before_path, after_path, lowest, highest):
    before = open(before_path, "rb").read().split(b"\r\n")
    after = open(after_path, "rb").read().split(b"\r\n")
    if len(before) != len(after):
        bad(f"{len(before)} pieces at CR LF before, {len(after)} after")
        return
    minutes = DOOR_SYS.lines[DOOR_SYS.write_back]
    for n, (b, a) in enumerate(zip(before, after), 1):
        if n == minutes:
            if not re.fullmatch(rb"-?[0-9]+", a) or not int(lowest) <= int(a) <= int(highest):
                bad(f"line {n}: got {a!r}, want minutes from {lowest} to {highest}")
        elif a != b:
            bad(f"line {n}: got {a!r}, want {b!r} as before")


# The glyphs of the control range and of 127; the rest as Python's cp437.
LOW_GLYPHS = [0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
              0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
              0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
              0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def glyph(b):
    if b < 32:
        return chr(LOW_GLYPHS[b])
    if b == 127:
        return "\u2302"
    return bytes([b]).decode("cp437")


def glyphs(plain_path, esc_path, colours):
    """The console probe's screen: rows 1 to 8 each 32 glyphs and a "|";
    row 10 the letters A..P in the 16 colours, row 11 a..h on the 8
    backgrounds, row 12 BLINK blinking in bright cyan on blue. A terminal
    of 16 colours shows 8..15 as 90..97, one of 8 as bold."""
    plain = rows_of(plain_path)
    for row in range(8):
        want = "".join(glyph(b) for b in range(row * 32, row * 32 + 32)) + "|"
        got = plain[row]
        if got == want:
            continue
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                bad(f"glyph {row * 32 + i}: got U+{ord(g):04X}, want U+{ord(w):04X}")
                break
        else:
            bad(f"row {row + 1}: got {got!r}, want {want!r}")
    with open(esc_path, encoding="utf-8") as f:
        esc = parse_escaped(f.read())

    def shown(s):
        # The default colours are grey on black.
        return {"fg": 37 if s.fg == 39 else s.fg, "bg": 40 if s.bg == 49 else s.bg,
                "bold": s.bold, "blink": s.blink}

    def bright(fg):
        if colours == "16":
            return (90 if fg >= 8 else 30) + ANSI_OF_PC[fg & 7], False
        return 30 + ANSI_OF_PC[fg & 7], fg >= 8

    for fg in range(16):
        ch, st = esc[9][fg][0], shown(esc[9][fg][1])
        want, bold = bright(fg)
        if ch != chr(ord("A") + fg) or st["fg"] != want or st["bold"] != bold or st["bg"] != 40 or st["blink"]:
            bad(f"colour {fg}: got {ch!r} {st}, want fg {want} bold {bold} on 40")
    for bg in range(8):
        ch, st = esc[10][bg][0], shown(esc[10][bg][1])
        want = 40 + ANSI_OF_PC[bg]
        if ch != chr(ord("a") + bg) or st["bg"] != want or st["fg"] != 37:
            bad(f"background {bg}: got {ch!r} {st}, want 37 on {want}")
    for i, c in enumerate("BLINK"):
        ch, st = esc[11][i][0], shown(esc[11][i][1])
        want, bold = bright(14)
        if ch != c or not st["blink"] or st["fg"] != want or st["bold"] != bold or st["bg"] != 44:
            bad(f"blink cell {i}: got {ch!r} {st}, want blinking {want} bold {bold} on 44")


def ascii_glyphs(plain_path):
    """The console probe's glyphs under a locale without UTF-8: rows 1 to 8
    each 32 printable ASCII cells and the "|" in column 33 (nothing
    vanished, nothing took two cells), the PC's letters as look-alikes."""
    rows = rows_of(plain_path)
    for row in range(8):
        got = rows[row][:33]
        if len(got) != 33 or got[32] != "|" or not all(" " <= ch <= "~" for ch in got):
            bad(f"row {row + 1}: {rows[row]!r}")
    for b, want in [(134, "a"), (132, "a"), (148, "o"), (143, "A"), (142, "A"), (153, "O"),
                    (65, "A"), (196, "-"), (179, "|"), (218, "+")]:
        if rows[b // 32][b % 32] != want:
            bad(f"glyph {b}: {rows[b // 32][b % 32]!r}, want {want!r}")


if __name__ == "__main__":
    commands = {"opening": opening, "row": row, "answer": answer, "report": report, "dropfile": dropfile,
                "glyphs": glyphs, "ascii": ascii_glyphs}
    commands[sys.argv[1]](*sys.argv[2:])
    sys.exit(1 if BAD else 0)
