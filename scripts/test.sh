#!/usr/bin/env bash
# Builds quillmoth with its C++ tests, then runs the C++ and Python suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
build=build/dev
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
PYTHONPATH="$PWD/$build/python" python3 -m pytest tests "$@"
