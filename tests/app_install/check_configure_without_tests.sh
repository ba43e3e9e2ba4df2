#!/usr/bin/env bash
# Configures the source tree for the application alone (-DBUILD_TESTING=OFF) on a machine where
# GoogleTest, Google Benchmark and Qt Test cannot be found: it configures, and the build it
# prepares holds the application, the demo and the bundle's resources, and no test or benchmark.
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source" -B "$scratch/build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; fail "the application alone does not configure without the test libraries"; }
targets=$(ninja -C "$scratch/build" -t targets all | cut -d: -f1)
for target in lumetra_app lumetra_demo bundle_resources app_icons; do
  grep -qx "$target" <<<"$targets" || fail "no target $target"
done
extra=$(grep -E '(_tests|_bench)$' <<<"$targets" || true)
[ -z "$extra" ] || fail "tests or benchmarks are configured: $extra"
ctest --test-dir "$scratch/build" -N | grep -qx 'Total Tests: 0' || fail "ctest finds tests"
echo "1 passed, 0 failed"
