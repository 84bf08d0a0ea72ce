#!/usr/bin/env bash
# Builds the file-reader fuzz target into build/fuzz (or $1) with clang 14.
# Prints the path of the executable.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/fuzz}"
cxx="${QM_FUZZ_CXX:-clang++-14}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
mkdir -p "$out"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out" -j "${QM_FUZZ_JOBS:-4}" --target io_fuzz >&2
echo "$out/io_fuzz"
