#!/bin/bash
# Runs an end-to-end script (its path and arguments) with a loopback address
# of its own in E2E_LOOPBACK: 127.X.Y.Z from this process's id, which exec
# keeps for the whole test, so no two tests alive at once share an address
# (and so never a port). X starts at 1: 127.0.0.X is left to the tests'
# own servers (the silent name server).
pid=$$
export E2E_LOOPBACK="127.$((1 + (pid >> 16) % 254)).$(((pid >> 8) & 255)).$((pid & 255))"
exec bash "$@"
