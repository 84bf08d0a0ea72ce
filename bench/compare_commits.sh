#!/usr/bin/env bash
# Builds an older commit and the working tree (or a second commit) as release
# builds outside the checkout, then runs every bench row in a process per
# build on the same pinned cores, calling the two in turn, and prints old
# median, new median and new/old (bench/compare_commits.py says how).
#
#   bash bench/compare_commits.sh [OLD=66b224c] [NEW=worktree] [-- DRIVER ARGS...]
#
# e.g. taskset -c 0-5 bash bench/compare_commits.sh 66b224c -- --cpus 6,7 --rows 'save|norm'
#
# The builds are configured as scripts/test.sh configures its own (Release,
# Ninja, the checkout's .venv), with the C++ benches and without the CUDA
# modules, and kept under $QM_COMPARE_DIR (default /tmp/qm-compare), one
# folder per commit, so a second run only rebuilds what changed. The builds
# use the cores this script runs on; the rows use the driver's --cpus.
#
# Both builds start every function on a 64-byte line (QM_COMPARE_CXXFLAGS,
# default -falign-functions=64; set it empty for the plain flags): otherwise
# a change anywhere moves unchanged hot functions against the cache lines
# and the fetch windows, and a row whose code executes the same instructions
# moves by up to a tenth, either way, depending on the processor.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
old=66b224c new=worktree
[ $# -gt 0 ] && [ "$1" != "--" ] && { old=$1; shift; }
[ $# -gt 0 ] && [ "$1" != "--" ] && { new=$1; shift; }
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
py="$root/.venv/bin/python"
[ -x "$py" ] || py=python3
base="${QM_COMPARE_DIR:-${TMPDIR:-/tmp}/qm-compare}"
mkdir -p "$base"
flags="${QM_COMPARE_CXXFLAGS--falign-functions=64}"
# Builds made with other flags live apart.
tag=$(printf %s "$flags" | md5sum | cut -c1-6)

# build REV: prints the build folder of REV ("worktree": the checkout as it is).
build() {
  local rev=$1 src dir
  if [ "$rev" = worktree ]; then
    src=$root
    dir="$base/worktree-$(printf %s "$root" | md5sum | cut -c1-8)-$tag"
  else
    local sha
    sha=$(git -C "$root" rev-parse --verify "$rev^{commit}")
    dir="$base/${sha:0:7}-$tag"
    src="$dir/src"
    if [ ! -d "$src/.git" ]; then
      git clone -q --no-checkout "$root" "$src"
      git -C "$src" checkout -q --detach "$sha"
    fi
  fi
  mkdir -p "$dir"
  {
    CCACHE_BASEDIR="$src" cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQM_BUILD_CUDA=OFF -DQM_BUILD_BENCH=ON -DPython_EXECUTABLE="$py" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags"
    CCACHE_BASEDIR="$src" cmake --build "$dir/build" -j "$(nproc)"
  } >"$dir/build.log" 2>&1 || { echo "build of $rev failed: see $dir/build.log" >&2; return 1; }
  echo "$dir/build"
}

old_build=$(build "$old")
new_build=$(build "$new")
echo "old $old: $(git -C "$root" rev-parse --short "$old^{commit}")" \
  "new $new: $( [ "$new" = worktree ] && echo "$(git -C "$root" rev-parse --short HEAD)+worktree" \
  || git -C "$root" rev-parse --short "$new^{commit}")"
exec "$py" "$root/bench/compare_commits.py" --old "$old_build" --new "$new_build" "$@"
