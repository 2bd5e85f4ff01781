"""Watches what a door in a tmux pane sent its terminal (the pane's output,
recorded by tmux pipe-pane into STREAM) while it answers a paste of LINES,
and says whether every pasted line was shown, in the order pasted.

    paste_order.py STREAM LINES DONE SECS

LINES holds the pasted lines, one a line, each a word of its own that the
door's answers never hold, the last one EXIT; DONE is a file that appears
when the door has ended. A line must show within SECS of the one before it
(the dog answers every second line: SECS is the longest answer's typing);
the door must end within SECS of the last. The lines are looked for in the
stream with the terminal's sequences and control bytes taken out. Every
failed check is printed on standard error; the exit code is 1 if any
failed.
"""
import os
import re
import sys
import time

SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[=>78DEHM]|[\x00-\x1f]")


def shown(stream):
    with open(stream, "rb") as f:
        return SEQUENCE.sub(b"", f.read()).decode("utf-8", "replace")


def main(stream, lines_path, done, secs):
    with open(lines_path, encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    words = [w for w in lines if w != "EXIT"]
    pattern = re.compile("|".join(re.escape(w) for w in words))
    seen = []
    give_up = time.monotonic() + float(secs)
    while time.monotonic() < give_up:
        ended = os.path.exists(done)
        got = pattern.findall(shown(stream)) if os.path.exists(stream) else []
        if len(got) > len(seen):
            seen = got
            give_up = time.monotonic() + float(secs)
        if ended:
            break
        time.sleep(0.2)
    failed = False
    if not os.path.exists(done):
        print(f"the door did not end within {secs} s of the last line it showed", file=sys.stderr)
        failed = True
    # At its end the door leaves its last screen on the terminal's normal
    # one: those lines come again after the last.
    if seen[:len(words)] != words:
        print(f"the lines were not shown in the order pasted, each once: {seen[:len(words)]}",
              file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
