#!/usr/bin/env bash
# Runs a Windows program under Wine; the Windows build's tests use it as their emulator, for
# CTest's runs, for GoogleTest's discovery and for the program's tests alike.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# Under load a Wine process now and then never starts: it exits with a non-zero status well
# within a second, and the program writes nothing at all (Wine itself may say
# "wine client error:0: recvmsg: Connection reset by peer" when its server connection drops).
# Only that is retried, at most twice, and each retry adds one line to $BRIVANE_WINE_RETRY_LOG
# (when set), which the test command counts. Any other outcome, a quick failure with any other
# output included, is the program's own and is passed on as it is.
# Output is copied through as it comes, stdout and stderr kept apart.
#
# Environment:
#   BRIVANE_WINE                     the Wine program (default: wine)
#   BRIVANE_WINE_RETRY_LOG           the file that collects one line per retry
#   BRIVANE_WINE_FAKE_START_FAILURE  an extended regular expression: the first attempt of every
#                                    run whose command line matches it fails as a start-up
#                                    failure does (status 1, no output, at once) without starting
#                                    Wine, to check the retry and its count by hand
set -u

wine=${BRIVANE_WINE:-wine}
max_retries=2
quick_us=500000 # a process that never started ends well within this

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brivane-wine.XXXXXX") || exit 125
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/stdout.fifo" "$tmp/stderr.fifo" || exit 125

now_us() {
  local t=$EPOCHREALTIME
  echo "${t//[!0-9]/}"
}

# run_attempt N ARGS...: runs the program once, copying its output through and keeping a copy;
# sets status and elapsed_us.
run_attempt() {
  local attempt=$1
  shift
  tee "$tmp/stdout" <"$tmp/stdout.fifo" &
  local tee_out=$!
  tee "$tmp/stderr" <"$tmp/stderr.fifo" >&2 &
  local tee_err=$!
  local start
  start=$(now_us)
  if [ "$attempt" -eq 1 ] && [ -n "${BRIVANE_WINE_FAKE_START_FAILURE:-}" ] &&
    [[ "$*" =~ $BRIVANE_WINE_FAKE_START_FAILURE ]]; then
    : >"$tmp/stdout.fifo" 2>"$tmp/stderr.fifo"
    status=1
  else
    "$wine" "$@" >"$tmp/stdout.fifo" 2>"$tmp/stderr.fifo"
    status=$?
  fi
  elapsed_us=$(($(now_us) - start))
  wait "$tee_out" "$tee_err"
}

# True when nothing came from the program: no stdout, and no stderr line but Wine's own
# server-connection errors.
program_wrote_nothing() {
  [ ! -s "$tmp/stdout" ] && ! grep -qv '^wine client error:' "$tmp/stderr"
}

attempt=1
while :; do
  run_attempt "$attempt" "$@"
  if [ "$status" -eq 0 ] || ! program_wrote_nothing ||
    [ "$elapsed_us" -ge "$quick_us" ] || [ "$attempt" -gt "$max_retries" ]; then
    exit "$status"
  fi
  if [ -n "${BRIVANE_WINE_RETRY_LOG:-}" ]; then
    printf '%s start-up retry %d of %d (status %d, no program output, %d ms): %s\n' "$(date +%T)" \
      "$attempt" "$max_retries" "$status" $((elapsed_us / 1000)) "$*" >>"$BRIVANE_WINE_RETRY_LOG"
  fi
  attempt=$((attempt + 1))
done
