#!/usr/bin/env bash
# Builds quillmoth with sanitizers and runs the C++ and Python suites against
# that build. Not part of CI: it is slow. Extra arguments go to pytest.
#   bash scripts/sanitize.sh [-j N] [pytest args...]          ASan + UBSan, build/asan
#   bash scripts/sanitize.sh thread [-j N] [pytest args...]   ThreadSanitizer, build/tsan
#
# ThreadSanitizer only sees the synchronisation of instrumented code. With
# Debian's oneTBB (not instrumented) it reports races inside the pool's
# scheduler and between work handed over through it that are not races.
# For a clean report, point QM_TSAN_TBB at an install of oneTBB built with
# TBB_SANITIZE=thread, for example from Debian's source package (outside the
# repository; `apt-get source` needs a deb-src line for bookworm):
#   cd /tmp && apt-get source onetbb
#   cmake -S /tmp/onetbb-2021.8.0 -B /tmp/tbb-tsan-build -DTBB_SANITIZE=thread \
#         -DTBB_TEST=OFF -DTBB_STRICT=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#         -DCMAKE_INSTALL_PREFIX=/tmp/tbb-tsan
#   cmake --build /tmp/tbb-tsan-build -j 4 && cmake --install /tmp/tbb-tsan-build
#   QM_TSAN_TBB=/tmp/tbb-tsan bash scripts/sanitize.sh thread
# Reports from numpy's OpenBLAS threads are not ours: OpenBLAS runs on one
# thread here.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=address
if [ "${1:-}" = "thread" ]; then
  mode=thread
  shift
fi
jobs=3
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi

bash scripts/install_deps.sh
py="$PWD/.venv/bin/python"
extra_cmake=()
if [ "$mode" = thread ]; then
  build=build/tsan
  sanitizers=thread
  flags="-fsanitize=thread -fno-omit-frame-pointer -g"
  if [ -n "${QM_TSAN_TBB:-}" ]; then
    extra_cmake+=("-DCMAKE_PREFIX_PATH=$QM_TSAN_TBB")
    export LD_LIBRARY_PATH="$QM_TSAN_TBB/lib:${LD_LIBRARY_PATH:-}"
  else
    echo "sanitize.sh: QM_TSAN_TBB is not set; with an uninstrumented oneTBB the report" \
         "holds races that are not races (see the head of this script)" >&2
  fi
else
  build=build/asan
  sanitizers=address,undefined
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
fi
# The sanitizer build option leaves out the multi-versioned functions, whose
# load-time resolvers run before the sanitizer runtime is set up.
cmake -S . -B "$build" -G Ninja -DQM_BUILD_TESTS=ON -DQM_BUILD_CUDA=OFF \
  -DQM_SANITIZER_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$py" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=$sanitizers" "${extra_cmake[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests ask for impossible sizes and expect std::bad_alloc (MemoryError).
export ASAN_OPTIONS=allocator_may_return_null=1
# Every process (the suites start subprocesses) writes its ThreadSanitizer
# reports to a file of its own under $build/tsan-reports.
# libstdc++ is not instrumented either: the reference count of an exception
# object (std::exception_ptr) is an atomic ThreadSanitizer does not see, so
# an exception freed with the promise of the worker that stored it looks like
# a race with the thread that read it from the future.
if [ "$mode" = thread ]; then
  rm -rf "$build/tsan-reports"
  mkdir -p "$build/tsan-reports"
  printf 'race:std::__future_base::_Result<void>::_M_destroy\n' > "$build/tsan.supp"
  export TSAN_OPTIONS="allocator_may_return_null=1:second_deadlock_stack=1:halt_on_error=0"
  TSAN_OPTIONS+=":suppressions=$PWD/$build/tsan.supp:log_path=$PWD/$build/tsan-reports/report"
fi
export OPENBLAS_NUM_THREADS=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The interpreter is not instrumented: the sanitizer runtime must be loaded
# first, and the C++ runtime with it, so that it finds the exception
# functions it wraps. Python keeps its own objects until exit: leak reports
# are noise.
if [ "$mode" = thread ]; then
  runtime=libtsan.so
else
  runtime=libasan.so
  export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0
fi
export LD_PRELOAD="$(g++ -print-file-name=$runtime) $(g++ -print-file-name=libstdc++.so)"
export QM_TEST_NATIVE_LIB="$PWD/$build/tests/libqm_test_native.so"
# Under the sanitizers, operator new aborts on an allocation it cannot serve
# instead of throwing std::bad_alloc: the tests that expect MemoryError from
# a real allocation failure cannot run here.
not_under_sanitizers="not too_many_elements_is_memory_error and not huge_array_fails_cleanly"
not_under_sanitizers+=" and not failure_inside_a_reduction_task_reaches_python"
not_under_sanitizers+=" and not noisy_n_points_beyond_memory and not huge_point_clouds_raise_memory_error"
# Nor do their allocators take their locks around a fork, as glibc's malloc
# does: a child forked while another thread allocates can block for good.
not_under_sanitizers+=" and not test_fork"
status=0
PYTHONPATH="$PWD/$build/python" "$py" -m pytest tests -k "$not_under_sanitizers" "$@" || status=$?
if [ "$mode" = thread ]; then
  reports=$(cat "$build"/tsan-reports/report.* 2>/dev/null | grep -c "WARNING: ThreadSanitizer" || true)
  echo "ThreadSanitizer: $reports report(s) in $build/tsan-reports"
fi
exit $status
