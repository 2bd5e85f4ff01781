"""Runs a program as a job-control shell runs a foreground job: in a process
group of its own that has the terminal, so that a stop signal stops it.

    job.py PIDFILE ON_STOP GO_ON PROGRAM [ARG...]

The program's pid goes into PIDFILE. When it stops, the terminal is taken
back (as a shell takes it for its prompt), the shell command ON_STOP runs,
and once the file GO_ON exists the program is given the terminal again and
continued. The exit status is the program's, or 128 and the signal that
ended it.
"""
import os
import signal
import subprocess
import sys
import time


def main(pidfile, on_stop, go_on, *argv):
    tty = os.open("/dev/tty", os.O_RDWR)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # as a shell: tcsetpgrp from the background
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.close(ready_w)
        os.read(ready_r, 1)  # the terminal is the group's
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvp(argv[0], list(argv))
    os.setpgid(pid, pid)
    os.tcsetpgrp(tty, pid)
    os.close(ready_r)
    os.close(ready_w)
    with open(pidfile, "w") as f:
        f.write(f"{pid}\n")
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(tty, os.getpgrp())
            subprocess.run(["sh", "-c", on_stop], check=False)
            while not os.path.exists(go_on):
                time.sleep(0.1)
            os.tcsetpgrp(tty, pid)
            os.killpg(pid, signal.SIGCONT)
            continue
        os.tcsetpgrp(tty, os.getpgrp())
        if os.WIFSIGNALED(status):
            return 128 + os.WTERMSIG(status)
        return os.WEXITSTATUS(status)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
