#!/usr/bin/env bash
# Builds quillmoth with its C++ tests, then runs the C++ and Python suites
# with the checkout's virtual environment .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
# Clones in other folders still share compiled objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
py="$PWD/.venv/bin/python"
build=build/dev
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
PYTHONPATH="$PWD/$build/python" "$py" -m pytest tests "$@"
