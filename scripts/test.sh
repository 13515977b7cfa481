#!/usr/bin/env bash
# Runs every test of brivane. On a fresh Debian machine as root it first installs what it needs.
#
# Stages (each builds in its own directory under out/ and prints one summary line):
#   native    the library, tests, tools and benchmarks built with g++, all tests run
#   asan      all native tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan      every test that starts a thread or a device (label "threaded") under
#             ThreadSanitizer
#   windows   cross-built with mingw-w64, all tests run under Wine in a private prefix; only a
#             Wine process that never started is retried, and the summary counts the retries
#
#   scripts/test.sh                 every stage
#   scripts/test.sh native tsan     only those stages
# Exits non-zero when any stage fails, and with 2 for an unknown stage (before installing
# anything).
#
# Environment: BRIVANE_OUT_DIR (default out/), BRIVANE_JOBS (default: every core),
# BRIVANE_FLAKY_SELFTEST=1 adds a test that fails on every other run (to check by hand that the
# stages do not forgive it), BRIVANE_WINE_FAKE_START_FAILURE (see scripts/wine-run.sh).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${BRIVANE_OUT_DIR:-$root/out}
jobs=${BRIVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
flaky_selftest=OFF
[ -n "${BRIVANE_FLAKY_SELFTEST:-}" ] && [ "${BRIVANE_FLAKY_SELFTEST}" != 0 ] && flaky_selftest=ON
all_stages=(native asan tsan windows)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "unknown stage: $stage (stages: ${all_stages[*]})" >&2
    exit 2
  fi
done

packages=(
  cmake ninja-build g++ gcc pkgconf
  googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64
  python3-numpy python3-scipy
  libsamplerate0-dev libsoxr-dev libsndfile1-dev
  sox ffmpeg libcli11-dev
  flac libflac-dev
  lame twolame mpg123 madplay libmpg123-dev
  pulseaudio pulseaudio-utils libpulse-dev
  alsa-utils libasound2-plugins libasound2-dev
  jackd2 libjack-jackd2-dev portaudio19-dev
)

log() { printf '==> %s\n' "$*"; }
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

# configure DIR [cmake args...]
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DBRIVANE_FLAKY_SELFTEST=$flaky_selftest "$@" \
    >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

# run_ctest DIR [ctest args...]: prints ctest's output and keeps it in DIR.ctest.log, from which
# the summary line is read
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" "$@" 2>&1 | tee "$dir.ctest.log"
  return "${PIPESTATUS[0]}"
}

stage_native() {
  configure "$out/native" -DBRIVANE_BUILD_BENCH=ON && cmake --build "$out/native" -j "$jobs" &&
    run_ctest "$out/native"
}

stage_asan() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  configure "$out/asan" -DBRIVANE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build "$out/asan" -j "$jobs" && run_ctest "$out/asan"
}

# The threaded tests and every program they run (the target brivane_threaded_programs).
stage_tsan() {
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan.supp
  configure "$out/tsan" -DBRIVANE_SANITIZE=thread &&
    cmake --build "$out/tsan" -j "$jobs" --target brivane_threaded_programs &&
    run_ctest "$out/tsan" -L threaded
}

# The private PulseAudio server of the Windows stage, which Wine's audio driver reaches: two null
# sinks (the second with a non-ASCII description), float 48 kHz, default sink and source set, and
# one low-latency reader per monitor so that the sinks run in real time. Its pids are kept for
# stop_pulse_server.
pulse_pid=""
pulse_reader_pids=()

# start_pulse_server DIR: runs the server with its runtime directory, configuration and log in
# DIR; fails, printing the server's log, when it does not answer within about 10 s.
start_pulse_server() {
  local dir=$1 i
  export XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pulse"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf 'default-sample-rate = 48000\ndefault-sample-format = float32le\n' \
    >"$XDG_CONFIG_HOME/pulse/daemon.conf"
  printf 'autospawn = no\n' >"$XDG_CONFIG_HOME/pulse/client.conf"
  local pa_log=$dir/pulseaudio.log
  pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=nullsink" \
    --load="module-null-sink sink_name=second sink_properties=\"device.description='Second Output é'\"" \
    --log-target="file:$pa_log" >"$dir/pulseaudio.out" 2>&1
  for ((i = 0; i < 100; i++)); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null)
  if ! pactl info >/dev/null 2>&1 || [ -z "$pulse_pid" ]; then
    log "the PulseAudio server did not start"
    cat "$dir/pulseaudio.out" "$pa_log" 2>/dev/null
    return 1
  fi
  pactl set-default-sink nullsink && pactl set-default-source nullsink.monitor || {
    cat "$pa_log"
    return 1
  }
  local sink
  for sink in nullsink second; do
    parec --latency-msec=10 -d "$sink.monitor" >/dev/null 2>>"$dir/parec.log" &
    pulse_reader_pids+=($!)
  done
  # The sinks leave their idle sleep once the readers are attached.
  sleep 2
  for i in "${pulse_reader_pids[@]}"; do
    kill -0 "$i" 2>/dev/null || {
      log "a monitor reader of the PulseAudio server ended"
      cat "$dir/parec.log" "$pa_log"
      return 1
    }
  done
}

# stop_pulse_server: ends the readers and the server by their pids, waiting (bounded) for the
# server to go.
stop_pulse_server() {
  local pid i
  for pid in "${pulse_reader_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pulse_reader_pids=()
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pulse_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pulse_pid" 2>/dev/null
    pulse_pid=""
  fi
}

stage_windows() {
  configure "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" &&
    cmake --build "$out/windows" -j "$jobs" || return 1
  # A private Wine prefix and PulseAudio server, made here and removed afterwards, also when a
  # step fails; a persistent wineserver saves the start-up cost of every test process.
  local wine_home
  wine_home=$(mktemp -d)
  trap "stop_pulse_server; wineserver -k 2>/dev/null; rm -rf '$wine_home'" EXIT
  start_pulse_server "$wine_home/pulse" || return 1
  export WINEPREFIX=$wine_home/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  wine wineboot -i >"$out/windows.wineboot.log" 2>&1 || {
    cat "$out/windows.wineboot.log"
    return 1
  }
  wineserver -p
  # Every test runs once. Under load a Wine process now and then fails to start at all; the
  # emulator (scripts/wine-run.sh) retries only that, and logs each retry for the summary.
  export BRIVANE_WINE_RETRY_LOG=$out/windows.retries.log
  : >"$BRIVANE_WINE_RETRY_LOG"
  run_ctest "$out/windows"
  local rc=$?
  if [ -s "$BRIVANE_WINE_RETRY_LOG" ]; then
    log "start-up retries"
    cat "$BRIVANE_WINE_RETRY_LOG"
  fi
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  stop_pulse_server
  rm -rf "$wine_home"
  trap - EXIT
  return $rc
}

# stage_notes DIR: what the summary line adds to ctest's own: the tests that did not run and
# the start-up retries of the stage's emulator.
stage_notes() {
  local dir=$1 notes="" n
  if [ -f "$dir.ctest.log" ]; then
    n=$(sed -n '/^The following tests did not run:/,/^$/p' "$dir.ctest.log" | grep -c ' - ')
    [ "$n" -gt 0 ] && notes+="; $n did not run (listed above)"
  fi
  if [ -f "$dir.retries.log" ]; then
    n=$(grep -c . "$dir.retries.log")
    if [ "$n" -eq 1 ]; then notes+="; 1 start-up retry"; else notes+="; $n start-up retries"; fi
  fi
  printf '%s' "$notes"
}

install_packages "${packages[@]}" || exit 1
mkdir -p "$out"

summary=()
passed=0
failed=0
[ "$flaky_selftest" = ON ] && log "BRIVANE_FLAKY_SELFTEST: the suite holds selftest.flaky, which fails on every other run"
for stage in "${stages[@]}"; do
  log "stage $stage"
  stage_detail=""
  rm -f "$out/$stage.ctest.log" "$out/$stage.retries.log"
  start=$(date +%s)
  if (set -o pipefail; "stage_$stage"); then
    result=passed
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  # The subshell keeps each stage's environment to itself; read its ctest summary from the log.
  [ -f "$out/$stage.ctest.log" ] && stage_detail=$(grep -E 'tests passed|tests failed' "$out/$stage.ctest.log" | tail -1)
  summary+=("$(printf '%-8s %s in %ss: %s%s' "$stage" "$result" $(($(date +%s) - start)) \
    "${stage_detail:-no tests ran}" "$(stage_notes "$out/$stage")")")
done

echo
echo "brivane test summary"
for line in "${summary[@]}"; do echo "  $line"; done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
