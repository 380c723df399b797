#!/usr/bin/env bash
# Sets up the machine, builds tolvaran and runs it on a copy of the demo
# data in a fresh scratch directory, answering the window-width question
# with WIDTH (default 1). Prints where the output files are.
#   examples/run-demo.sh [WIDTH]
# The build directory is build/ in the source tree, or $TOLVARAN_BUILD.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
width=${1:-1}
build=${TOLVARAN_BUILD:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tolvaran >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvaran-demo-XXXXXX")
cp "$root"/examples/demo/*.dbf "$dir"
cd "$dir"
printf '%s' "$width" | "$build/src/tolvaran"
echo
echo "Output files are in $dir"
