#!/bin/sh
# Runs a program, sends it SIGINT (Ctrl-C) after a second and exits with the program's status.
#   sh interrupt.sh PROGRAM ARGS...
# A background job of a non-interactive shell starts with SIGINT ignored, so the program stops
# only through the handler it installs itself; a program without one runs on and fails the test.
"$@" &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
