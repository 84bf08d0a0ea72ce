#!/usr/bin/env bash
# Fuzzes the binary file readers for a set time and keeps what it breaks.
#
#   bash bench/fuzz_io.sh [seconds=1800] [workers=1]
#
# Starts from the seed corpus (tests/io_corpus, regressions included); the
# inputs it grows stay in build/fuzz-work. Every input that crashed, leaked,
# hung or allocated beyond the limits is copied into
# tests/io_corpus/regressions, which the test suite replays.
set -euo pipefail
seconds="${1:-1800}"
workers="${2:-1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${QM_FUZZ_WORK:-$root/build/fuzz-work}"
regressions="$root/tests/io_corpus/regressions"

exe="$(bash "$root/tests/fuzz/build.sh")"
mkdir -p "$work/corpus" "$work/artifacts" "$regressions"
echo "fuzzing for ${seconds}s with $workers worker(s); load: $(uptime)"

status=0
# Fork mode goes on after a finding, so one run can collect several.
"$exe" -fork="$workers" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
  -max_total_time="$seconds" -malloc_limit_mb=16 -rss_limit_mb=512 -timeout=30 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" "$root/tests/io_corpus" >"$work/fuzz.log" 2>&1 || status=$?

found=0
for f in "$work"/artifacts/*; do
  [ -f "$f" ] || continue
  name="$(basename "$f")"
  if [ ! -e "$regressions/$name" ]; then
    cp "$f" "$regressions/$name"
    found=$((found + 1))
  fi
done
grep -E "^#[0-9]+" "$work/fuzz.log" | tail -1 || true
echo "libFuzzer exit status $status; new regression inputs: $found (in $regressions)"
echo "load: $(uptime)"
[ "$found" -eq 0 ]
