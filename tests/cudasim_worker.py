"""Scenarios of the CUDA block integration, run against the CPU stand-in of
the CUDA runtime in the test-only module _qm_cudasim.

Each scenario runs in a fresh interpreter (the device configuration is fixed
when the executor starts): test_cudasim.py calls
    python cudasim_worker.py <ndevices> <free_bytes> <scenario>
and a scenario fails by raising.
"""

import sys
import threading
import time

import numpy as np

from quillmoth import _qm_cudasim as qm

sim = qm._sim
KINDS = [(32, np.float32), (64, np.float64)]


def classes(bits):
    s = f"_f{bits}_f{bits}"
    return getattr(qm, "Distance" + s), getattr(qm, "InnerProduct" + s), getattr(qm, "Pcf" + s), getattr(qm, f"Pcf{bits}Tensor")


def integer_pcfs(bits, n, seed):
    """Pcfs on integer times with small integer values, ending at 0: every
    pair integral is an exact small integer in float and double."""
    _, _, Pcf, _ = classes(bits)
    rng = np.random.default_rng(seed)
    dtype = np.float32 if bits == 32 else np.float64
    out = []
    for _ in range(n):
        k = int(rng.integers(1, 6))
        times = np.concatenate([[0], np.sort(rng.choice(np.arange(1, 30), k - 1, replace=False))])
        values = np.append(rng.integers(-4, 5, size=k - 1), 0)
        out.append(Pcf(np.column_stack([times, values]).astype(dtype)))
    return out


def tensor(bits, pcfs, shape):
    t = classes(bits)[3](qm.Shape(list(shape)))
    for idx, f in zip(np.ndindex(*shape), pcfs):
        t._set_element(list(idx), f)
    return t


def finish(job):
    assert job.wait_for(60000)


def dense(result):
    return np.asarray(result.to_dense()) if hasattr(result, "to_dense") else np.array(result)


def run_both(call):
    """(CUDA result, CPU result, CUDA job) of one computation."""
    qm.force_cpu(True)
    job, cpu = call()
    finish(job)
    qm.force_cpu(False)
    job, gpu = call()
    finish(job)
    return dense(gpu), dense(cpu), job


def calls(bits, x, y):
    Distance, InnerProduct, _, _ = classes(bits)
    return {
        "pdist_l1": lambda: Distance.pdist_l1(x),
        "pdist_lp": lambda: Distance.pdist_lp(x, 2.0),
        "l2": lambda: InnerProduct.l2(x),
        "cdist_l1": lambda: Distance.cdist_l1(x, y),
        "cdist_lp": lambda: Distance.cdist_lp(x, y, 3.0),
    }


def check_leaks():
    assert sim.leaks() == (0, 0, 0), sim.leaks()


def fails_once(call, text, exception=RuntimeError):
    """The job of call() fails with exactly this text, once; nothing leaks.
    Returns the result."""
    job, result = call()
    raised = []
    for _ in range(2):
        try:
            assert job.wait_for(60000)
        except exception as e:
            raised.append(str(e))
    assert raised == [text], raised
    check_leaks()
    return result


# ---------------------------------------------------------------- scenarios

def equals_cpu(side):
    """Every function and type equals its force_cpu result, over many blocks."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(int(side))
    for bits, _ in KINDS:
        pcfs = integer_pcfs(bits, 45, seed=bits)
        x = tensor(bits, pcfs[:37], (37,))
        y = tensor(bits, pcfs[37:], (2, 4))
        for name, call in calls(bits, x, y).items():
            gpu, cpu, job = run_both(call)
            assert gpu.shape == cpu.shape, (name, gpu.shape, cpu.shape)
            assert np.array_equal(gpu, cpu), (name, bits, np.argwhere(gpu != cpu)[:5])
            assert job.work_completed() == job.work_total()
            assert sim.launches() > 0
            n = 37
            total = n * 8 if name.startswith("cdist") else n * (n - 1) // 2
            assert job.work_total() == total, (name, job.work_total())
            desc = "Computing cross-distances" if name.startswith("cdist") else "Computing lower triangle"
            assert (job.work_step_desc(), job.work_step_unit()) == (desc, "integral")
    check_leaks()


def cdist_layout():
    """Element (i, j, k) of cdist(x of shape (3,), y of shape (2, 4)) is d(x[i], y[j, k])."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    pcfs = integer_pcfs(64, 11, seed=5)
    x, y = tensor(64, pcfs[:3], (3,)), tensor(64, pcfs[3:], (2, 4))
    Distance = classes(64)[0]
    job, r = Distance.cdist_l1(x, y)
    finish(job)
    r = np.array(r)
    assert r.shape == (3, 2, 4)
    for i in range(3):
        for j in range(2):
            for k in range(4):
                assert r[i, j, k] == Distance.lp_distance_l1(pcfs[i], pcfs[3 + 4 * j + k])


def single_pcf():
    """n = 1: no pair, one 1x1 block; the kernel matrix still gets its diagonal."""
    qm.set_cuda_threshold(1)
    f = integer_pcfs(64, 1, seed=3)[0]
    x = tensor(64, [f], (1,))
    Distance, InnerProduct, _, _ = classes(64)
    job, d = Distance.pdist_l1(x)
    finish(job)
    assert (job.work_total(), job.work_completed()) == (0, 0)
    job, k = InnerProduct.l2(x)
    finish(job)
    assert job.work_total() == 0
    qm.force_cpu(True)
    cjob, ck = InnerProduct.l2(x)
    finish(cjob)
    assert np.array_equal(dense(k), dense(ck)) and dense(k)[0, 0] > 0
    check_leaks()


def verbose_lines():
    qm.set_cuda_threshold(1)
    qm.set_device_verbose(True)
    x = tensor(64, integer_pcfs(64, 3, seed=1), (3,))
    for call in calls(64, x, x).values():
        finish(call()[0])
    sys.stdout.flush()


def event_order():
    """One device, blocks b0, b1, b2: b0 lands after b1's launch, b2 at the final flush."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 4, seed=2), (4,))
    job, _ = classes(64)[0].pdist_l1(x)
    finish(job)
    ev = [(t, op, (r, c)) for t, _, op, r, c in sim.events()]
    launches = [b for t, op, b in ev if op == "launch"]
    assert len(launches) == 3, ev
    b0, b1, b2 = launches
    ops = [(op, b) for _, op, b in ev]
    assert ops.index(("sync", b0)) > ops.index(("launch", b1)), ev
    assert ops.index(("sync", b1)) > ops.index(("launch", b2)), ev
    # b0 and b1 are scattered by the device's worker, b2 by the driver.
    threads = {(op, b): t for t, op, b in ev}
    worker = threads[("launch", b0)]
    assert threads[("sync", b0)] == worker and threads[("sync", b1)] == worker
    assert threads[("sync", b2)] != worker
    check_leaks()


def stop_mid_run():
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 12, seed=4), (12,))
    sim.gate_after_launches(2)
    job, d = classes(64)[0].pdist_l1(x)
    while sim.launches() < 2:
        time.sleep(0.001)
    time.sleep(0.05)
    job.request_stop()
    sim.release()
    assert job.wait_for(60000) is True
    assert job.work_completed() < job.work_total(), (job.work_completed(), job.work_total())
    # Cells of the blocks that ran hold their values, the others keep 0.
    qm.force_cpu(True)
    cjob, expected = classes(64)[0].pdist_l1(x)
    finish(cjob)
    got, want = dense(d), dense(expected)
    assert ((got == want) | (got == 0)).all()
    # Only the launches held at the gate (one per device) follow the stop.
    assert sim.launches() <= 2 + qm.get_ngpus() < 21, sim.launches()
    assert np.count_nonzero(dense(d)) > 0
    check_leaks()


def out_of_device_memory():
    """Buffers that do not fit fail the run with the allocation's text; what
    was allocated is released."""
    qm.set_cuda_threshold(1)
    x = tensor(64, integer_pcfs(64, 37, seed=1), (37,))  # one 37 x 37 block
    d = fails_once(lambda: classes(64)[0].pdist_l1(x),
                   "/project/include/qmoth/cuda/cuda_device_array:140: out of memory")
    assert not dense(d).any()


def one_block_two_devices():
    """One block on two devices: one device computes it, nothing else runs."""
    qm.set_cuda_threshold(1)
    x = tensor(64, integer_pcfs(64, 5, seed=1), (5,))
    gpu, cpu, _ = run_both(lambda: classes(64)[0].pdist_l1(x))
    assert np.array_equal(gpu, cpu)
    ev = sim.events()
    assert [op for _, _, op, _, _ in ev] == ["launch", "copy", "sync"], ev
    check_leaks()


def stop_before_start():
    qm.set_cuda_threshold(1)
    x = tensor(64, integer_pcfs(64, 6, seed=4), (6,))
    sim.gate_after_launches(0)
    job, d = classes(64)[0].pdist_l1(x)
    time.sleep(0.05)
    job.request_stop()
    sim.release()
    assert job.wait_for(60000) is True
    check_leaks()


def gated_run(x):
    """Starts pdist_l1 of x on the devices and returns once its first block is launched and held."""
    sim.gate_after_launches(1)
    job, d = classes(64)[0].pdist_l1(x)
    while sim.launches() < 1:
        time.sleep(0.001)
    return job, d


def dropped_job_mid_run():
    """Dropping a running job stops it and waits; nothing crashes or leaks."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 12, seed=4), (12,))
    job, d = gated_run(x)
    threading.Timer(0.1, sim.release).start()
    del job
    check_leaks()
    assert np.count_nonzero(dense(d)) >= 0


def limit_gpus_waits():
    """limit_gpus returns only after the blocks already running have ended."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 10, seed=4), (10,))
    qm.force_cpu(True)
    cjob, expected = classes(64)[0].pdist_l1(x)
    finish(cjob)
    qm.force_cpu(False)
    job, d = gated_run(x)
    done = threading.Event()
    t = threading.Thread(target=lambda: (qm.limit_gpus(1), done.set()))
    t.start()
    time.sleep(0.2)
    assert not done.is_set()
    sim.release()
    t.join(60)
    assert done.is_set()
    finish(job)
    assert np.array_equal(dense(d), dense(expected))
    check_leaks()


def limit_gpus_at_exit():
    """An exit handler's limit_gpus beside a job whose block is held for good:
    its wait for the old pool is bounded, the interpreter exits (the test
    reads the handler's line and the status)."""
    import atexit
    import os
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 10, seed=4), (10,))
    global held_job
    held_job, _ = gated_run(x)
    atexit.register(lambda: (qm.limit_gpus(1), os.write(1, b"limit_gpus returned\n")))


def settings_fixed_at_start():
    """set_block_dim and set_min_block_side during a run leave that run alone."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 10, seed=4), (10,))
    job, d = gated_run(x)
    qm.set_block_dim(64, 32)  # too many threads: the next run fails at its launch
    qm.set_min_block_side(100)
    sim.release()
    finish(job)
    assert job.work_completed() == job.work_total()
    assert sim.launches() == 15  # 5 x 5 side-2 blocks reach the lower triangle
    fails_once(lambda: classes(64)[0].pdist_l1(x),
               "/project/include/qmoth/cuda/cuda_pcf_kernel:143: invalid configuration argument")


def block_dim_zero():
    qm.set_cuda_threshold(1)
    x = tensor(64, integer_pcfs(64, 3, seed=1), (3,))
    for dims in [(0, 32), (1, 0)]:
        qm.set_block_dim(*dims)
        try:
            classes(64)[0].pdist_l1(x)
        except ValueError as e:
            assert "block_dim" in str(e)
        else:
            raise AssertionError("no ValueError")
    assert sim.launches() == 0
    qm.set_block_dim(16, 16)
    gpu, cpu, _ = run_both(lambda: classes(64)[0].pdist_l1(x))
    assert np.array_equal(gpu, cpu)
    check_leaks()


def too_many_threads():
    """A block shape beyond the thread limit fails at the launch check."""
    qm.set_cuda_threshold(1)
    qm.set_block_dim(64, 32)
    x = tensor(64, integer_pcfs(64, 3, seed=1), (3,))
    fails_once(lambda: classes(64)[0].pdist_l1(x),
               "/project/include/qmoth/cuda/cuda_pcf_kernel:143: invalid configuration argument")


def kernel_ignores_skip():
    qm.set_cuda_threshold(1)
    sim.kernel_ignores_skip(True)
    x = tensor(64, integer_pcfs(64, 3, seed=1), (3,))
    fails_once(lambda: classes(64)[0].pdist_l1(x),
               "Non-zero value at skipped position (0, 1) in distance matrix scatter", Exception)


def planner_property():
    """Random plans against a brute force: the blocks tile the matrix, every
    wanted cell is covered once, no block lies wholly above the diagonal,
    sizes never increase, and index equals position."""
    rng = np.random.default_rng(7)
    for _ in range(300):
        rows, cols = int(rng.integers(1, 40)), int(rng.integers(1, 40))
        cross = bool(rng.integers(0, 2))
        if not cross:
            cols = rows
        budget, divisor, min_side = int(rng.integers(0, 2000)), int(rng.integers(0, 5)), int(rng.integers(0, 12))
        blocks, max_rows, max_cols = sim.plan(rows, cols, budget, divisor, cross, min_side)
        side = max(int(np.sqrt(budget // max(divisor, 1))) or 1, min_side)
        side = min(side, max(rows, cols))
        cover = np.zeros((rows, cols), dtype=int)
        works = []
        for k, (r0, rc, c0, cc, index) in enumerate(blocks):
            assert index == k
            assert r0 % side == 0 and c0 % side == 0
            assert rc == min(side, rows - r0) and cc == min(side, cols - c0)
            assert cross or r0 + rc - 1 >= c0
            cover[r0:r0 + rc, c0:c0 + cc] += 1
            works.append(rc * cc)
        assert works == sorted(works, reverse=True)
        wanted = np.ones((rows, cols), dtype=bool) if cross else np.tril(np.ones((rows, cols), dtype=bool))
        assert (cover[wanted] == 1).all() and cover.max() <= 1
        # Exactly the blocks of the side grid that hold a wanted cell are planned.
        expected = sum(1 for r0 in range(0, rows, side) for c0 in range(0, cols, side)
                       if wanted[r0:r0 + side, c0:c0 + side].any())
        assert len(blocks) == expected
        assert max_rows == max(b[1] for b in blocks) and max_cols == max(b[3] for b in blocks)


# (call, nth, expected text) of an injected failure during a pairwise run of
# 4 Pcfs in 3 blocks on one device, with min_block_side 2 (so the planner
# makes one cudaSetDevice call).
FAILURES = {
    "malloc": ("cudaMalloc", 1, "/project/include/qmoth/cuda/cuda_device_array:140: out of memory"),
    "memcpy": ("cudaMemcpy", 3, "/project/include/qmoth/cuda/cuda_device_array:81: invalid argument"),
    "memcpy_async": ("cudaMemcpyAsync", 2, "/project/include/qmoth/cuda/cuda_device_array:110: invalid argument"),
    "memset": ("cudaMemset", 2, "/project/include/qmoth/cuda/cuda_device_array:121: invalid argument"),
    "upload_set_device": ("cudaSetDevice", 5, "/project/include/qmoth/cuda/cuda_offset_data_manager:30: invalid device ordinal"),
    "op_storage_set_device": ("cudaSetDevice", 3, "/project/include/qmoth/cuda/pcf_block_op:74: invalid device ordinal"),
    "get_device": ("cudaGetDevice", 1, "/project/include/qmoth/cuda/pcf_block_op:88: invalid argument"),
    "peek": ("cudaPeekAtLastError", 1, "/project/include/qmoth/cuda/pcf_block_op:113: an illegal memory access was encountered"),
    "launch": ("launch", 2, "/project/include/qmoth/cuda/cuda_pcf_kernel:143: invalid configuration argument"),
    "host_alloc": ("cudaHostAlloc", 2, "/project/include/qmoth/cuda/cuda_block_executor:57: out of memory"),
    "init_set_device": ("cudaSetDevice", 2, "/project/include/qmoth/cuda/cuda_block_executor:230: invalid device ordinal"),
    "stream_create": ("cudaStreamCreate", 1, "/project/include/qmoth/cuda/cuda_block_executor:240: out of memory"),
    "stream_sync": ("cudaStreamSynchronize", 1, "/project/include/qmoth/cuda/cuda_block_executor:253: an illegal memory access was encountered"),
    "block_set_device": ("cudaSetDevice", 4, "/project/include/qmoth/cuda/cuda_block_executor:267: invalid device ordinal"),
    "device_sync": ("cudaDeviceSynchronize", 3, "/project/include/qmoth/cuda/cuda_block_executor:281: an illegal memory access was encountered"),
}
CODES = {"invalid argument": 1, "out of memory": 2, "invalid configuration argument": 9,
         "invalid device ordinal": 101, "an illegal memory access was encountered": 700}


def injected_failure(site):
    call, nth, text = FAILURES[site]
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 4, seed=2), (4,))
    sim.fail(call, nth, CODES[text.rsplit(": ", 1)[1]])
    fails_once(lambda: classes(64)[0].pdist_l1(x), text)


def injected_failures_in_a_row():
    """Failures between a launch and its synchronisation, one run after the
    other: each run's queued kernels end when its buffers are freed, so none
    writes into memory of a later run; a clean run then equals the CPU."""
    for site in ["peek", "stream_sync", "device_sync", "memcpy_async", "peek", "stream_sync"]:
        injected_failure(site)
    x = tensor(64, integer_pcfs(64, 4, seed=2), (4,))
    gpu, cpu, _ = run_both(lambda: classes(64)[0].pdist_l1(x))
    assert np.array_equal(gpu, cpu)
    check_leaks()


def planner_failure():
    qm.set_cuda_threshold(1)
    x = tensor(64, integer_pcfs(64, 4, seed=2), (4,))
    for call, text in [("cudaMemGetInfo", "cudaMemGetInfo failed: invalid argument"),
                       ("cudaSetDevice", "cudaSetDevice failed: invalid argument"),
                       ("cudaDeviceGetAttribute", "cudaDeviceGetAttribute failed: invalid argument")]:
        sim.fail(call, 1, 1)
        try:
            classes(64)[0].pdist_l1(x)
        except RuntimeError as e:
            assert str(e) == text, str(e)
        else:
            raise AssertionError("no failure")
    assert sim.launches() == 0
    check_leaks()


def release_warnings():
    """Failed releases print their warnings and the run still succeeds."""
    qm.set_cuda_threshold(1)
    qm.set_min_block_side(2)
    x = tensor(64, integer_pcfs(64, 4, seed=2), (4,))
    sim.fail("cudaFree", 1, 1)
    sim.fail("cudaFreeHost", 1, 1)
    sim.fail("cudaStreamDestroy", 1, 1)
    gpu, cpu, _ = run_both(lambda: classes(64)[0].pdist_l1(x))
    assert np.array_equal(gpu, cpu)
    sys.stdout.flush()


def no_device():
    """Without a device the computation stays on the CPU."""
    qm.set_cuda_threshold(1)
    qm.set_device_verbose(True)
    x = tensor(64, integer_pcfs(64, 3, seed=1), (3,))
    job, _ = classes(64)[0].pdist_l1(x)
    finish(job)
    assert sim.launches() == 0
    try:
        qm.get_ngpus()
    except RuntimeError as e:
        assert str(e) == "no CUDA-capable device is detected"
    else:
        raise AssertionError("get_ngpus did not fail")
    sys.stdout.flush()


if __name__ == "__main__":
    ndev, free_bytes, scenario = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    sim.configure([(free_bytes, 4)] * ndev, 100 if ndev == 0 else 0)
    name, _, arg = scenario.partition(":")
    fn = globals()[name]
    fn(arg) if arg else fn()
