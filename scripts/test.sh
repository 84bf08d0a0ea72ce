#!/usr/bin/env bash
# Builds quillmoth with its C++ tests, then runs the C++ and Python suites
# with the checkout's virtual environment .venv. Both suites run even when
# the first fails, so that every failure shows at once; the status is then
# the first failing suite's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
# Clones in other folders still share compiled objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
py="$PWD/.venv/bin/python"
build=build/dev
# Of CMake's lines, only which modules it builds (CUDA where nvcc is found).
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE="$py" | sed -n 's/^-- quillmoth: /quillmoth: /p'
cmake --build "$build" -j "$(nproc)"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
PYTHONPATH="$PWD/$build/python" "$py" -m pytest tests "$@" || { rc=$?; [ "$status" -ne 0 ] || status=$rc; }
exit "$status"
