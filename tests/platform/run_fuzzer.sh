#!/bin/sh
# Builds the property-list reader's libFuzzer target with clang++ (address, undefined-behaviour
# and leak checks) into a temporary folder and runs it, seeded with the program's own property
# lists (XML) and their binary forms in plist-seeds.
#
#   tests/platform/run_fuzzer.sh [seconds] [work-folder]
#
# seconds defaults to 60. New inputs the fuzzer finds stay in <work-folder>/corpus; a crash
# leaves its input in <work-folder>. The work folder is kept only when it was given.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cxx=${CXX_FUZZ:-clang++}

if [ $# -ge 2 ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/plist-fuzz.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/corpus" "$work/seeds"
cp "$here"/plist-seeds/* "$work/seeds/"
cp "$root/resources/config.plist" "$root/resources/info.plist" "$work/seeds/"
for table in "$root"/resources/*.lproj/Localizable.strings; do
    cp "$table" "$work/seeds/$(basename "$(dirname "$table")").strings"
done

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root" $(pkg-config --cflags libplist-2.0) \
    "$here/plist_fuzzer.cpp" "$root/platform/foundation/PropertyList.cpp" \
    "$root/platform/foundation/Files.cpp" "$root/platform/foundation/System.cpp" \
    $(pkg-config --libs libplist-2.0) -lpthread \
    -o "$work/plist_fuzzer"

cd "$work"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./plist_fuzzer -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
    -dict="$here/plist.dict" corpus seeds
