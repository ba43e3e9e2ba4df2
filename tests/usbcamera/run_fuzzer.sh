#!/bin/sh
# Builds the descriptor parser's libFuzzer target with clang++ (address, undefined-behaviour and
# leak checks) into a temporary folder and runs it, seeded with the real cameras' descriptors.
#
#   tests/usbcamera/run_fuzzer.sh [seconds] [work-folder]
#
# seconds defaults to 60. The seeds are the real cameras' descriptors in tests/fixtures. New
# inputs the fuzzer finds stay in <work-folder>/corpus; a crash leaves its input in <work-folder>. The work folder is kept only when it was given.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seeds="$root/tests/fixtures/uvc-descriptors"
cxx=${CXX_FUZZ:-clang++}

if [ ! -d "$seeds" ]; then
    echo "run_fuzzer.sh: no seed descriptors in $seeds" >&2
    exit 1
fi

if [ $# -ge 2 ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/confdesc-fuzz.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/corpus" "$work/seeds"
cp "$seeds"/*.bin "$work/seeds/"

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root" \
    "$here/confdesc_fuzzer.cpp" "$root/usbcamera/confdesc.cpp" "$root/platform/foundation/System.cpp" \
    -o "$work/confdesc_fuzzer"

cd "$work"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./confdesc_fuzzer -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
    corpus seeds
