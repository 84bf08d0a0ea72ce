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
bash scripts/install_deps.sh
py="$PWD/.venv/bin/python"
build=build/asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DQM_BUILD_CUDA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$py" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests ask for impossible sizes and expect std::bad_alloc (MemoryError).
export ASAN_OPTIONS=allocator_may_return_null=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The interpreter is not instrumented: the ASan runtime must be loaded first,
# and the C++ runtime with it, so that ASan finds the exception functions it
# wraps. Python keeps its own objects until exit: leak reports are noise.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
# Under ASan, operator new aborts on an allocation it cannot serve instead of
# throwing std::bad_alloc: the tests that expect MemoryError from a real
# allocation failure cannot run here.
no_alloc_failure="not too_many_elements_is_memory_error and not huge_array_fails_cleanly"
no_alloc_failure+=" and not failure_inside_a_reduction_task_reaches_python"
no_alloc_failure+=" and not noisy_n_points_beyond_memory and not huge_point_clouds_raise_memory_error"
PYTHONPATH="$PWD/$build/python" "$py" -m pytest tests -k "$no_alloc_failure" "$@"
