#!/usr/bin/env bash
# Times the whole program on a generated data set, side by side with the
# yardstick ../shared/bench/floor.cpp (a minimal program that reads the two
# patent tables once and sums each window's fractional counts).
#
#   bench/run.sh SIZE [RUNS] [WIDTH]             program and yardstick, RUNS each (default 5)
#   bench/run.sh SIZE --console [RUNS] [WIDTH]   standard output to a terminal, a pipe, /dev/null
#
# SIZE is a size of tolvaran-gen: small, medium, large, xlarge or demo.
# WIDTH is the window width answered to the program (default 1).
#
# Builds tolvaran and tolvaran-gen (Release) in $TOLVARAN_BUILD (default
# build-bench) when needed, generates the size once into bench/data/SIZE
# (seed 1), and builds the yardstick there with g++ -O2 (its source:
# $TOLVARAN_FLOOR_SRC, default ../shared/bench/floor.cpp beside the
# checkout). Every run of the program works in a fresh copy of the data;
# the copy is made before the clock starts. The runs alternate: program,
# yardstick, program, ... Prints the median wall, user and system time and
# peak resident memory of each (GNU /usr/bin/time) and their ratio, then
# the program's phase breakdown from one more run with TOLVARAN_PROFILE=1.
set -euo pipefail
export LC_ALL=C

usage() {
  sed -n '6,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

readonly SEED=1
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(git -C "$here" rev-parse --show-toplevel)"
build="${TOLVARAN_BUILD:-$root/build-bench}"
floor_src="${TOLVARAN_FLOOR_SRC:-$root/../shared/bench/floor.cpp}"

[[ $# -ge 1 ]] || usage
size="$1"
shift
case "$size" in
  small | medium | large | xlarge | demo) ;;
  *) usage ;;
esac
console=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --console) console=1 ;;
    -*) usage ;;
    *) positional+=("$arg") ;;
  esac
done
runs="${positional[0]:-5}"
width="${positional[1]:-1}"
[[ ${#positional[@]} -le 2 && "$runs" =~ ^[1-9][0-9]*$ && "$width" =~ ^[0-9]$ ]] || usage

for tool in /usr/bin/time cmake g++; do
  command -v "$tool" >/dev/null || {
    echo "run.sh: $tool is missing" >&2
    exit 2
  }
done
if ((console)) && ! command -v script >/dev/null; then
  echo "run.sh: script (util-linux) is missing" >&2
  exit 2
fi

# --- build
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVARAN_BENCH=ON >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "run.sh: $build is not a Release build; set TOLVARAN_BUILD to another directory" >&2
  exit 2
fi
if ! cmake --build "$build" --target tolvaran tolvaran-gen -j "$(nproc)" >"$build/bench-build.log" 2>&1; then
  grep -m 20 -E 'error|Error' "$build/bench-build.log" >&2 || tail -n 20 "$build/bench-build.log" >&2
  echo "run.sh: the build failed (whole log: $build/bench-build.log)" >&2
  exit 2
fi
tolvaran="$build/src/tolvaran"
gen="$build/bench/tolvaran-gen"
floor="$build/floor"
have_floor=true
if [[ ! -f "$floor_src" ]]; then
  # Without the yardstick's source (a checkout without shared/ beside it)
  # the program is timed alone.
  echo "run.sh: no yardstick at $floor_src: timing tolvaran alone" >&2
  have_floor=false
elif [[ ! -x "$floor" || "$floor_src" -nt "$floor" ]]; then
  g++ -O2 -std=c++17 -o "$floor" "$floor_src"
fi

# --- data, generated once per size (the stamp names size and seed)
data="$here/data/$size"
stamp="size $size seed $SEED"
if [[ "$(cat "$data/.generated" 2>/dev/null)" != "$stamp" ]]; then
  echo "generating $size (seed $SEED) into $data" >&2
  rm -rf "$data" "$data.tmp"
  mkdir -p "$data.tmp"
  "$gen" --size "$size" --out "$data.tmp" --seed "$SEED" >/dev/null
  echo "$stamp" >"$data.tmp/.generated"
  mv "$data.tmp" "$data"
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tolvaran-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
printf '%s' "$width" >"$scratch/answer"

# A fresh copy of the data in $scratch/run (not timed).
fresh_copy() {
  rm -rf "$scratch/run"
  mkdir "$scratch/run"
  cp "$data"/*.dbf "$scratch/run/"
}

readonly TIME_FORMAT='%e %U %S %M'

# Fails with the program's messages when a timed command did not exit 0.
check_exit() {
  local what="$1" rc="$2"
  if ((rc != 0)); then
    echo "run.sh: $what exited with $rc" >&2
    cat "$scratch/stderr" >&2 || true
    exit 1
  fi
}

# time_cmd OUTFILE STDOUT CMD...: runs CMD in $scratch/run with the answer
# on standard input and standard output to STDOUT: null (/dev/null), pipe
# (a pipe read by cat) or tty (a pseudo-terminal from script, on standard
# input too: the program then asks on the terminal and script passes it
# the answer). Appends "wall user sys maxrss_kib" to OUTFILE. The wall time
# is taken with microseconds around /usr/bin/time (whose own %e has
# hundredths only), so it includes the start of /usr/bin/time, about a
# millisecond, and with tty the start of script.
time_cmd() {
  local out="$1" stdout="$2" rc=0 start end
  shift 2
  cd "$scratch/run"
  start=$EPOCHREALTIME
  case "$stdout" in
    null)
      /usr/bin/time -f "$TIME_FORMAT" -o "$scratch/t" "$@" \
        <"$scratch/answer" >/dev/null 2>"$scratch/stderr" || rc=$?
      ;;
    pipe)
      /usr/bin/time -f "$TIME_FORMAT" -o "$scratch/t" "$@" \
        <"$scratch/answer" 2>"$scratch/stderr" | cat >/dev/null || rc=$?
      ;;
    tty)
      script -qfec "$(printf '%q ' /usr/bin/time -f "$TIME_FORMAT" -o "$scratch/t" "$@")" \
        /dev/null <"$scratch/answer" >/dev/null 2>"$scratch/stderr" || rc=$?
      ;;
  esac
  end=$EPOCHREALTIME
  cd "$root"
  check_exit "$(basename "$1") (stdout: $stdout)" "$rc"
  tail -n 1 "$scratch/t" |
    awk -v s="$start" -v e="$end" '{ printf "%.4f %s %s %s\n", e - s, $2, $3, $4 }' >>"$out"
}

# last_wall FILE: the wall time of the last run recorded in FILE.
last_wall() { tail -n 1 "$1" | cut -d' ' -f1; }

# median FILE COLUMN: the median of a column of numbers.
median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

describe() {
  local records
  records=$(($(od -An -tu4 -j4 -N4 "$data/ti.dbf")))
  local assignments
  assignments=$(($(od -An -tu4 -j4 -N4 "$data/intclass.dbf")))
  echo "size $size: $records patents, $assignments assignments; width $width; $runs runs"
  echo "program $tolvaran ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- xbase src || echo ", modified")), $(date -u +%Y-%m-%d)"
}

if ((console)); then
  # --- standard output to a terminal, a pipe, /dev/null
  for kind in tty pipe null; do : >"$scratch/$kind"; done
  for ((i = 1; i <= runs; i++)); do
    for kind in tty pipe null; do
      fresh_copy
      time_cmd "$scratch/$kind" "$kind" "$tolvaran"
    done
    echo "run $i: terminal $(last_wall "$scratch/tty") s, pipe $(last_wall "$scratch/pipe") s," \
      "/dev/null $(last_wall "$scratch/null") s" >&2
  done
  describe
  null_wall=$(median "$scratch/null" 1)
  printf '%-10s %8s %8s\n' "stdout" "wall s" "vs null"
  for kind in tty pipe null; do
    wall=$(median "$scratch/$kind" 1)
    printf '%-10s %8.3f %+7.1f%%\n' "$kind" "$wall" \
      "$(awk -v a="$wall" -v b="$null_wall" 'BEGIN { print (b > 0 ? (a / b - 1) * 100 : 0) }')"
  done
  exit 0
fi

# --- program and yardstick, alternating
for who in prog floor; do : >"$scratch/$who"; done
for ((i = 1; i <= runs; i++)); do
  fresh_copy
  time_cmd "$scratch/prog" null "$tolvaran"
  if $have_floor; then
    time_cmd "$scratch/floor" null "$floor" "$data" "$width"
    echo "run $i: tolvaran $(last_wall "$scratch/prog") s, floor $(last_wall "$scratch/floor") s" >&2
  else
    echo "run $i: tolvaran $(last_wall "$scratch/prog") s" >&2
  fi
done

describe
printf '%-9s %9s %9s %9s %13s\n' "median" "wall s" "user s" "sys s" "peak RSS MiB"
timed=(prog)
if $have_floor; then timed+=(floor); fi
for who in "${timed[@]}"; do
  name=$([[ $who == prog ]] && echo tolvaran || echo floor)
  printf '%-9s %9.3f %9.2f %9.2f %13.1f\n' "$name" "$(median "$scratch/$who" 1)" \
    "$(median "$scratch/$who" 2)" "$(median "$scratch/$who" 3)" \
    "$(awk -v k="$(median "$scratch/$who" 4)" 'BEGIN { print k / 1024 }')"
done
ratio() {
  awk -v a="$(median "$scratch/prog" "$1")" -v b="$(median "$scratch/floor" "$1")" \
    'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "-" }'
}
if $have_floor; then
  printf '%-9s %9s %9s %9s %13s\n' "ratio" "$(ratio 1)" "$(ratio 2)" "$(ratio 3)" "$(ratio 4)"
fi

# --- where the program's time goes
fresh_copy
rc=0
(cd "$scratch/run" && TOLVARAN_PROFILE=1 "$tolvaran" <"$scratch/answer" >/dev/null \
  2>"$scratch/stderr") || rc=$?
check_exit "tolvaran (profile)" "$rc"
echo
echo "phases (one run with TOLVARAN_PROFILE=1)"
grep '^profile:' "$scratch/stderr" | awk '
  { name = $2; for (i = 3; i < NF - 1; i++) name = name " " $i
    n[NR] = name; s[NR] = $(NF - 1); total += $(NF - 1) }
  END { for (i = 1; i <= NR; i++)
          printf "  %-14s %9.3f s %6.1f%%\n", n[i], s[i], (total > 0 ? 100 * s[i] / total : 0)
        printf "  %-14s %9.3f s\n", "total", total }'
