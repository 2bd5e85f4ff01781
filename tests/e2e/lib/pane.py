#!/usr/bin/env python3
"""Checks of the door's screen as a tmux pane shows it, and of its files.

  pane.py opening PLAIN ESCAPED
      the opening screen: texts and colours, rows 1 to 11
  pane.py row PLAIN ESCAPED ROW TEXT COLOUR
      row ROW shows TEXT in the SGR foreground COLOUR on black
  pane.py answer PLAIN ESCAPED ROW REPLIES_CPP NAME
      row ROW holds one of the dog's answers, all in bright blue; prints
      "silent" for the answer that says nothing, "answer" otherwise
  pane.py report TEXT MESSAGE [only]
      the fatal-error report (heading, then MESSAGE) on two lines in a row
      of TEXT; with "only", no other line of TEXT holds anything
  pane.py dropfile BEFORE AFTER LOWEST HIGHEST
      AFTER is BEFORE byte for byte but for line 19, which holds a number
      of minutes from LOWEST to HIGHEST
PLAIN and ESCAPED are `capture-pane -p` and `capture-pane -p -e` outputs.
Every failed check is printed on standard error; the exit code is 1 if any failed.
"""
import re
import sys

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


def cells(path):
    """Rows of (character, foreground, background), the SGR state carried
    from row to row as tmux writes it."""
    fg, bg = 39, 49
    out = []
    for line in rows_of(path):
        row = []
        for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
            if m.group(2) is not None:
                row.append((m.group(2), fg, bg))
                continue
            for c in [int(c) if c else 0 for c in m.group(1).split(";")]:
                if c == 0:
                    fg, bg = 39, 49
                elif 30 <= c <= 37 or 90 <= c <= 97 or c == 39:
                    fg = c
                elif 40 <= c <= 47 or 100 <= c <= 107 or c == 49:
                    bg = c
        out.append(row)
    return out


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


def c_literal(text):
    """The bytes of the C++ string literals in text, joined."""
    out = bytearray()
    for lit in re.findall(r'"((?:[^"\\]|\\.)*)"', text):
        i = 0
        while i < len(lit):
            if lit[i] != "\\":
                out += lit[i].encode("latin-1")
                i += 1
            elif lit[i + 1] == "x":
                m = re.match(r"[0-9A-Fa-f]+", lit[i + 2:])
                out.append(int(m.group(0), 16))
                i += 2 + len(m.group(0))
            else:
                out += {"\\": b"\\", '"': b'"', "'": b"'", "n": b"\n"}[lit[i + 1]]
                i += 2
    return bytes(out).decode("cp437")


def answers(replies_cpp, name):
    with open(replies_cpp, encoding="latin-1") as f:
        src = f.read()
    table = re.search(r"Phrases\[[^\]]*\]\s*=\s*\{(.*?)\n\};", src, re.S)
    phrases = {c_literal(line) for line in table.group(1).split("\n") if '"' in line}
    phrases.discard("")
    body = re.search(r"NameReply\(\)\s*\{(.*?)\n\}", src, re.S).group(1)
    parts = [c_literal(line) for line in body.split("\n") if '"' in line]
    phrases.add(parts[0] + name + parts[1])
    if len(phrases) < 40:
        bad(f"only {len(phrases)} answers found in {replies_cpp}")
    return {p.rstrip(" ") for p in phrases}


def answer(plain_path, esc_path, row, replies_cpp, name):
    plain, esc = rows_of(plain_path), cells(esc_path)
    row = int(row)
    got = plain[row - 1].rstrip(" ")
    if got == "":
        print("silent")
        return
    if got not in answers(replies_cpp, name):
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
    for n, (b, a) in enumerate(zip(before, after), 1):
        if n == 19:
            if not re.fullmatch(rb"-?[0-9]+", a) or not int(lowest) <= int(a) <= int(highest):
                bad(f"line 19: got {a!r}, want minutes from {lowest} to {highest}")
        elif a != b:
            bad(f"line {n}: got {a!r}, want {b!r} as before")


if __name__ == "__main__":
    {"opening": opening, "row": row, "answer": answer, "report": report, "dropfile": dropfile}[sys.argv[1]](
        *sys.argv[2:])
    sys.exit(1 if BAD else 0)
