#!/usr/bin/env bash
# The library's main job from end to end: builds brivane, makes a short tone, shows what it holds,
# converts it to another rate, layout and format, and plays the result on the default backend.
# On a fresh Debian machine as root it first installs what the build needs.
#
#   bash scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${BRIVANE_OUT_DIR:-$root/out}/demo
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
install_packages cmake ninja-build g++ gcc pkgconf libcli11-dev

step() { printf '\n==> %s\n' "$*"; }

mkdir -p "$(dirname "$out")"
step "building into $out"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANE_BUILD_TESTS=OFF >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; exit 1; }
cmake --build "$out" -j "$jobs" >"$out.build.log" 2>&1 || { cat "$out.build.log"; exit 1; }

brivane=$out/bin/brivane
work=$out/work
mkdir -p "$work"
tone=$work/tone.wav
converted=$work/tone-48000-stereo-f32.wav

step "brivane tone: 2 seconds of a 440 Hz sine, mono s16 at 44100 Hz"
"$brivane" tone "$tone" --wave sine --freq 440 --seconds 2 --amplitude 0.3 \
  --format s16 --channels 1 --rate 44100
step "brivane info"
"$brivane" info "$tone"
step "brivane decode: to stereo f32 at 48000 Hz"
"$brivane" decode "$tone" "$converted" --format f32 --channels 2 --rate 48000
"$brivane" info "$converted"
step "brivane play, on the default backend"
"$brivane" play "$converted"
