"""The dog's answers as the tests expect them, read from data/answers.txt
(never from the door's sources)."""

import os
import re

from caller import check

ANSWERS_TXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "answers.txt")
LINE = re.compile(r'([0-9]+) "(.*)"')
SILENT = 30  # the answer that types nothing
COUNT = 63


def table(path=ANSWERS_TXT):
    """{number: text} of the file; every line a number and a quoted text,
    or a comment."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f.read().split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            m = LINE.fullmatch(line)
            check(m is not None, "%s:%d: not a number and a quoted text: %r" % (path, n, line))
            out[int(m.group(1))] = m.group(2)
    check(sorted(out) == list(range(1, COUNT + 1)) and out[SILENT] == "" and "{name}" in out[COUNT],
          "%s: want the answers 1 to %d, %d empty, %d with {name}" % (path, COUNT, SILENT, COUNT))
    return out


def answers(name, path=ANSWERS_TXT):
    """The texts the dog may type to caller `name`, without trailing
    spaces (a screen does not show them), the silent one left out."""
    texts = table(path)
    texts[COUNT] = texts[COUNT].replace("{name}", name)
    return {t.rstrip(" ") for n, t in texts.items() if n != SILENT}


def answers_cp437(name, path=ANSWERS_TXT):
    """As answers(), in the door's code page 437."""
    return {t.encode("cp437") for t in answers(name, path)}
