#!/usr/bin/env bash
# Builds quillmoth with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/asan and runs the C++ and Python suites against that build. Not part
# of CI: it is slow. Extra arguments go to pytest.
#   bash scripts/sanitize.sh [-j N] [pytest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=3
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
build=build/asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DQM_BUILD_CUDA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The interpreter is not instrumented: the ASan runtime must be loaded first.
# Python keeps its own objects until exit, so leak reports would only be noise.
asan_lib=$(g++ -print-file-name=libasan.so)
export LD_PRELOAD="$asan_lib"
export ASAN_OPTIONS=detect_leaks=0
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
PYTHONPATH="$PWD/$build/python" python3 -m pytest tests "$@"
