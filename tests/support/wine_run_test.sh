#!/usr/bin/env bash
# Checks scripts/wine-run.sh, the Windows tests' emulator, against stand-ins for Wine: only a
# quick failure without any output from the program (Wine's own server-connection error aside) is
# retried, at most twice, each retry is logged, and the
# program's status and output (stdout and stderr apart) are passed on as they are.
#
#   wine_run_test.sh PATH/TO/wine-run.sh
set -u
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Stand-ins for Wine; each is called as "wine PROGRAM ARGS...". "once" fails silently on its
# first call only (it keeps a mark in the work directory).
fake() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/$1"
  chmod +x "$work/$1"
}
# shellcheck disable=SC2016 # expanded by the stand-in
fake passes 'echo "out: $*"; echo "err: $2" >&2; exit 0'
fake silent 'exit 3'
fake once "if [ -e $work/once.mark ]; then echo started; exit 0; fi; : >$work/once.mark; exit 9"
fake loud 'echo "no such file" >&2; exit 4'
fake client_error "if [ -e $work/client.mark ]; then echo started; exit 0; fi; : >$work/client.mark; echo 'wine client error:0: recvmsg: Connection reset by peer' >&2; exit 1"
fake client_error_and_more 'echo "wine client error:0: recvmsg: Connection reset by peer" >&2; echo "assertion failed" >&2; exit 1'
fake slow 'sleep 0.8; exit 5'

# check NAME WINE EXPECTED_STATUS EXPECTED_STDOUT EXPECTED_STDERR EXPECTED_RETRIES [FAKE_REGEX]
check() {
  local name=$1 wine=$2 status=$3 stdout=$4 stderr=$5 retries=$6 regex=${7:-}
  local log=$work/$name.log got_status got_retries
  BRIVANE_WINE=$work/$wine BRIVANE_WINE_RETRY_LOG=$log BRIVANE_WINE_FAKE_START_FAILURE=$regex \
    "$launcher" prog.exe "an argument" >"$work/stdout" 2>"$work/stderr"
  got_status=$?
  got_retries=0
  [ -f "$log" ] && got_retries=$(grep -c . "$log")
  if [ "$got_status" != "$status" ] || [ "$(cat "$work/stdout")" != "$stdout" ] ||
    [ "$(cat "$work/stderr")" != "$stderr" ] || [ "$got_retries" != "$retries" ]; then
    echo "FAIL $name: status $got_status (expected $status), $got_retries retries (expected" \
      "$retries)"
    echo "  stdout: '$(cat "$work/stdout")' (expected '$stdout')"
    echo "  stderr: '$(cat "$work/stderr")' (expected '$stderr')"
    [ -f "$log" ] && sed 's/^/  log: /' "$log"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check passes passes 0 "out: prog.exe an argument" "err: an argument" 0
check silent_failure_retried_twice silent 3 "" "" 2
check start_failure_then_success once 0 "started" "" 1
check failure_with_output_not_retried loud 4 "" "no such file" 0
check wine_client_error_retried client_error 0 "started" \
  "wine client error:0: recvmsg: Connection reset by peer" 1
check wine_client_error_with_program_output_not_retried client_error_and_more 1 "" \
  "wine client error:0: recvmsg: Connection reset by peer
assertion failed" 0
check slow_failure_not_retried slow 5 "" "" 0
check fake_start_failure_matching passes 0 "out: prog.exe an argument" "err: an argument" 1 'prog\.exe'
check fake_start_failure_other passes 0 "out: prog.exe an argument" "err: an argument" 0 'other\.exe'

# The log's line names the run.
grep -q 'start-up retry 1 of 2 (status 1, no program output, [0-9]* ms): prog.exe an argument$' \
  "$work/fake_start_failure_matching.log" || {
  echo "FAIL log line: $(cat "$work/fake_start_failure_matching.log")"
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ]
