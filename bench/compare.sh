#!/usr/bin/env bash
# Compares two builds of tolvaran byte for byte: every file each leaves in
# its working directory (outputs, working files, the rewritten intclass.dbf),
# its standard output, its standard error and its exit code, over a matrix of
# generated data sets and window widths.
#
#   bench/compare.sh OLD NEW [quick|full]
#
# quick (the default): small and medium sets; full adds the large set.
# OLD and NEW are paths of tolvaran executables. The data sets are made by
# tolvaran-gen (from $TOLVARAN_BUILD, default build-bench) into
# bench/data/compare/ once and reused. Prints one line per case and ends
# with exit code 1 when any case differs.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(git -C "$here" rev-parse --show-toplevel)"
build="${TOLVARAN_BUILD:-$root/build-bench}"

[[ $# -ge 2 && $# -le 3 ]] || {
  sed -n '6,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
old="$(realpath "$1")"
new="$(realpath "$2")"
mode="${3:-quick}"
[[ -x "$old" && -x "$new" && ($mode == quick || $mode == full) ]] || {
  echo "compare.sh: OLD and NEW must be executables, the mode quick or full" >&2
  exit 2
}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVARAN_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tolvaran-gen -j "$(nproc)" >/dev/null
gen="$build/bench/tolvaran-gen"

# The cases: a name, the generator's options, the widths to answer.
cases=(
  "small|--size small|0 1 2 3"
  "small-char|--size small --char-keys|0 1 2 3"
  "small-dec1|--size small --weight-dec 1|1 2"
  "small-dec2|--size small --weight-dec 2|1 3"
  "small-counts|--size small --stored-counts|1 2"
  "small-overflow|--size small --count-width 2 --stored-counts|1"
  "small-one-cosine|--size small --cosines one|1"
  "small-short-cosine|--size small --cosines short|1"
  "medium|--size medium|0 1 2 3"
  "medium-char|--size medium --char-keys|1 2"
  "medium-dec2|--size medium --weight-dec 2 --stored-counts|1"
  "medium-overflow|--size medium --count-width 3|1"
)
if [[ $mode == full ]]; then
  cases+=("large|--size large|0 1 2 3" "large-char|--size large --char-keys|1")
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tolvaran-compare.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# run_in DIR EXE DATA WIDTH: the program in a fresh copy of DATA, with its
# console text and exit code kept beside the files it leaves.
run_in() {
  local dir="$1" exe="$2" data="$3" width="$4" rc=0
  rm -rf "$dir"
  mkdir -p "$dir/work"
  cp "$data"/*.dbf "$dir/work/"
  (cd "$dir/work" && printf '%s' "$width" | "$exe" >"$dir/stdout" 2>"$dir/stderr") || rc=$?
  echo "$rc" >"$dir/exit"
}

# same DIR_A DIR_B: every file of both runs equal, by name and bytes.
same() {
  local a="$1" b="$2" diffs=()
  if [[ "$(cd "$a/work" && ls -A)" != "$(cd "$b/work" && ls -A)" ]]; then
    diffs+=("file list")
  fi
  local f
  for f in stdout stderr exit; do
    cmp -s "$a/$f" "$b/$f" || diffs+=("$f")
  done
  for f in "$a"/work/*; do
    f="$(basename "$f")"
    [[ -f "$b/work/$f" ]] && ! cmp -s "$a/work/$f" "$b/work/$f" && diffs+=("$f")
  done
  ((${#diffs[@]} == 0)) || {
    echo "differ: ${diffs[*]}"
    return 1
  }
}

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name opts widths <<<"$c"
  data="$here/data/compare/$name"
  if [[ "$(cat "$data/.generated" 2>/dev/null)" != "$opts" ]]; then
    rm -rf "$data"
    mkdir -p "$data"
    # shellcheck disable=SC2086
    "$gen" $opts --out "$data" >/dev/null
    echo "$opts" >"$data/.generated"
  fi
  for w in $widths; do
    run_in "$scratch/old" "$old" "$data" "$w"
    run_in "$scratch/new" "$new" "$data" "$w"
    if verdict="$(same "$scratch/old" "$scratch/new")"; then
      printf '%-20s width %s  same (exit %s, %s files)\n' "$name" "$w" "$(cat "$scratch/old/exit")" \
        "$(ls "$scratch/old/work" | wc -l)"
    else
      printf '%-20s width %s  %s\n' "$name" "$w" "$verdict"
      failed=1
    fi
  done
done
exit "$failed"
