#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite under them; then
# runs the table-reader fuzz target for a bounded time from the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DTOLVARAN_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVARAN_FUZZ=ON -DTOLVARAN_TESTS=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_dbf
corpus=$(mktemp -d)
artifacts="$(pwd)/build-fuzz/artifacts"
mkdir -p "$artifacts"
cp tests/fuzz/corpus/* "$corpus"/
log=build-fuzz/fuzz.log
if build-fuzz/tests/fuzz_dbf -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
  tail -n 3 "$log"
else
  # The whole report, and the input that failed (kept in build-fuzz/artifacts).
  grep -v -E '^#[0-9]+' "$log" | tail -n 80
  ls -l "$artifacts"
  rm -rf "$corpus"
  exit 1
fi
rm -rf "$corpus"
