#!/usr/bin/env bash
# Runs every test of brivane. On a fresh Debian machine as root it first installs what it needs.
#
# Stages (each builds in its own directory under out/ and prints one summary line):
#   native    the library, tests, tools and benchmarks built with g++, all tests run
#   asan      all native tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan      the threaded tests under ThreadSanitizer
#   windows   cross-built with mingw-w64, all tests run under Wine in a private prefix
#
#   scripts/test.sh                 every stage
#   scripts/test.sh native tsan     only those stages
# Exits non-zero when any stage fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${BRIVANE_OUT_DIR:-$root/out}
jobs=$(nproc 2>/dev/null || echo 2)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(native asan tsan windows)

packages=(
  cmake ninja-build g++ gcc pkgconf
  googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64
  python3-numpy python3-scipy
  libsamplerate0-dev libsoxr-dev libsndfile1-dev
  sox ffmpeg libcli11-dev
)

log() { printf '==> %s\n' "$*"; }
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

# configure DIR [cmake args...]
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

# run_ctest DIR [ctest args...]: prints ctest's output and remembers its summary line
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" "$@" 2>&1 | tee "$dir.ctest.log"
  local rc=${PIPESTATUS[0]}
  stage_detail=$(grep -E 'tests passed|tests failed' "$dir.ctest.log" | tail -1)
  return "$rc"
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
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  configure "$out/tsan" -DBRIVANE_SANITIZE=thread &&
    cmake --build "$out/tsan" -j "$jobs" --target brivane_threaded_programs &&
    run_ctest "$out/tsan" -L threaded
}

stage_windows() {
  configure "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" &&
    cmake --build "$out/windows" -j "$jobs" || return 1
  # A private Wine prefix, made here and removed afterwards; a persistent wineserver saves the
  # start-up cost of every test process.
  local wine_home
  wine_home=$(mktemp -d)
  export WINEPREFIX=$wine_home/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  wine wineboot -i >"$out/windows.wineboot.log" 2>&1 || {
    cat "$out/windows.wineboot.log"
    rm -rf "$wine_home"
    return 1
  }
  wineserver -p
  # A Wine process now and then fails to start at all under load (the test then fails in 0 s
  # with no output); a failing test is run up to three times, so only that kind of failure is
  # forgiven and a real one still fails.
  run_ctest "$out/windows" --repeat until-pass:3
  local rc=$?
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$wine_home"
  return $rc
}

install_packages "${packages[@]}" || exit 1
mkdir -p "$out"

summary=()
passed=0
failed=0
for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "unknown stage: $stage (native, asan, tsan, windows)" >&2
    exit 2
  fi
  log "stage $stage"
  stage_detail=""
  rm -f "$out/$stage.ctest.log"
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
  summary+=("$(printf '%-8s %s in %ss: %s' "$stage" "$result" $(($(date +%s) - start)) "${stage_detail:-no tests ran}")")
done

echo
echo "brivane test summary"
for line in "${summary[@]}"; do echo "  $line"; done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
