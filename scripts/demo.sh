#!/usr/bin/env bash
# Sets up a fresh machine, builds the program and runs it on the demo data
# in a scratch directory (width 1: one window per year).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tolvaran
out=${1:-$(mktemp -d /tmp/tolvaran-demo-XXXXXX)}
mkdir -p "$out"
cp examples/demo/*.dbf "$out"/
exe="$(pwd)/$build/src/tolvaran"
(cd "$out" && printf 1 | "$exe" >console.txt)
echo "Output files are in $out (the console's text is in $out/console.txt):"
ls "$out"
