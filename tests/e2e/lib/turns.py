"""Watches the door's screen in a tmux pane through a whole chat and says
whether every turn of pasted lines was answered in turn.

  turns.py SESSION LINES ANSWERS NAME DONE SECS

SESSION is a pane on the tmux server named by $E2E_SOCKET; LINES a file of
the lines the sysop pasted, one a line, the last one EXIT; DONE a file that
appears when the door has ended; SECS bounds the whole watch. Each turn is
two lines: a snapshot of the screen must show a turn's two lines on rows of
their own (80 columns a row), one under the other, with one of the dog's
answers on the row below (or, for the answer that says nothing, that row
and the blank row after every answer, with the next line begun below). Every line must show whole; the door
must end before SECS pass. Every failed check is
printed on standard error; the exit code is 1 if any failed.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import answers  # noqa: E402


def snapshot(session):
    out = subprocess.run(["tmux", "-L", os.environ["E2E_SOCKET"], "capture-pane", "-p", "-t", session],
                         capture_output=True, text=True, check=False).stdout
    return [row.rstrip(" ") for row in out.split("\n")]


def split(line):
    """The rows a line fills on the 80-column screen."""
    return [line[i:i + 80].rstrip(" ") for i in range(0, len(line), 80)]


def contains(rows, want):
    return any(rows[r:r + len(want)] == want for r in range(len(rows) - len(want) + 1))


def main(session, lines_path, answers_txt, name, done, secs):
    with open(lines_path, encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    said = answers.answers(name, answers_txt)
    turns = [(lines[i], lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
    answered = [False] * len(turns)
    shown = set()
    give_up = time.monotonic() + float(secs)
    ended = False
    rows = []
    while time.monotonic() < give_up:
        ended = os.path.exists(done)
        rows = snapshot(session)
        for line in lines:
            if contains(rows, split(line)):
                shown.add(line)
        for k, (first, second) in enumerate(turns):
            want = split(first) + split(second)
            for r in range(len(rows) - len(want) - 1):
                if rows[r:r + len(want)] != want:
                    continue
                below = rows[r + len(want)]
                # The silent answer leaves its row blank, and the blank row
                # after every answer follows: it counts only once the next
                # line stands below the two, as a row not yet typed is blank.
                after = rows[r + len(want) + 1:r + len(want) + 3]
                silent = below == "" and len(after) == 2 and after[0] == "" and after[1] != ""
                if below in said or silent:
                    answered[k] = True
        if ended:
            break
        time.sleep(0.1)
    failed = False
    if not ended:
        print(f"the door did not end within {secs} s", file=sys.stderr)
        failed = True
    for line in lines:
        if line not in shown:
            print(f"never shown whole: {line!r}", file=sys.stderr)
            failed = True
    for k, ok in enumerate(answered):
        if not ok:
            print(f"turn {k + 1} {turns[k]!r} was not seen answered in turn", file=sys.stderr)
            failed = True
    if failed:
        print("--- the last screen seen:\n" + "\n".join(rows), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
