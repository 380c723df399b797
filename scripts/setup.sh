#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test tolvaran.
# Does nothing when everything is there.
set -euo pipefail

packages=(
  cmake g++ clang make
  libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev
  shapelib      # dbfdump/dbfcreate/dbfadd: an independent dBASE reader and writer for the tests
  tmux          # drives the program through a real pseudo-terminal in the tests
  time          # GNU time for the benchmark
  libclang-rt-14-dev  # sanitizer and libFuzzer runtimes for clang
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
