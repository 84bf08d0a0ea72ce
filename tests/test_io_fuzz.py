"""The file-reader fuzz target (libFuzzer, ASan and UBSan): a bounded run
from the seed corpus, and a replay of the inputs that once failed. Skipped
where clang 14 with its fuzzer runtime is missing."""

import os
import pathlib
import shutil
import subprocess

import pytest

from io_capped_loads import run_capped_loads

TESTS = pathlib.Path(__file__).resolve().parent
ROOT = TESTS.parent
CORPUS = TESTS / "io_corpus"
REGRESSIONS = CORPUS / "regressions"

# About a minute on two cores; the long runs are bench/fuzz_io.sh.
BOUNDED_RUNS = 400000
# The wall-time limits only catch a hang: an uncached build of the target on
# a quarter of a loaded core takes most of an hour.
HANG_LIMIT = 3 * 3600
LIMITS = ["-malloc_limit_mb=16", "-rss_limit_mb=512", "-timeout=30"]


def own_runtime_env():
    # The target carries clang's sanitizer runtime and its own settings; a
    # sanitized run of this suite preloads gcc's runtime (the two refuse to
    # share a process) and sets options the target's memory limits are not
    # measured with.
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env.pop(name, None)
    return env


def regression_inputs():
    return sorted(p for p in REGRESSIONS.iterdir() if p.is_file())


@pytest.fixture(scope="module")
def fuzz_target():
    compiler = os.environ.get("QM_FUZZ_CXX", "clang++-14")
    if shutil.which(compiler) is None:
        pytest.skip("%s not found" % compiler)
    proc = subprocess.run(["bash", str(TESTS / "fuzz" / "build.sh")], capture_output=True,
                          text=True, timeout=HANG_LIMIT, env=own_runtime_env())
    if proc.returncode != 0 and "fuzzer" in proc.stderr and "cannot find" in proc.stderr:
        pytest.skip("no libFuzzer runtime for %s" % compiler)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return proc.stdout.strip().splitlines()[-1]


def run_target(exe, args, cwd):
    # Started by a shell that forks it: a child forked straight from this
    # process (as under a sanitizer runtime) starts with this process's peak
    # RSS on record, which the target's RSS limit would count as its own.
    proc = subprocess.run(["sh", "-c", '"$@"; exit $?', "sh", exe] + LIMITS + args, cwd=cwd,
                          capture_output=True, text=True, timeout=HANG_LIMIT, env=own_runtime_env())
    assert proc.returncode == 0, proc.stderr[-6000:]
    return proc


def test_bounded_fuzz_run(fuzz_target, tmp_path):
    # New inputs go to the scratch corpus, the seeds are only read.
    scratch = tmp_path / "corpus"
    scratch.mkdir()
    run_target(fuzz_target, ["-runs=%d" % BOUNDED_RUNS, "-artifact_prefix=%s/" % tmp_path,
                             str(scratch), str(CORPUS)], tmp_path)


def test_seeds_and_regressions_replay_under_sanitizers(fuzz_target, tmp_path):
    inputs = sorted(CORPUS.glob("*.qtrf")) + regression_inputs()
    run_target(fuzz_target, [str(p) for p in inputs], tmp_path)


def test_regressions_fail_cleanly_through_python():
    """Each input that once broke the target: a result or a clear exception
    from both loaders, never a kill, under the capped address space."""
    cases = [(p, what) for p in regression_inputs() for what in ("tensor", "object")]
    outcomes = run_capped_loads([(what, p.read_bytes()) for p, what in cases])
    for (path, what), outcome in zip(cases, outcomes):
        assert outcome is None or outcome[0] == "RuntimeError", (
            path.name, what, outcome)
