"""A first look at quillmoth: a distance matrix of random Pcfs, computed as a
job on the worker pool while Python watches its progress."""
import time

import numpy as np

from quillmoth import _qm_cpu as qm

rng = np.random.default_rng(0)
n, breakpoints = 3000, 200

# Random Pcfs: increasing times from 0, random values, last value 0 so that
# every integral is finite.
pcfs = qm.Pcf64Tensor(qm.Shape([n]))
for i in range(n):
    times = np.concatenate([[0.0], np.cumsum(rng.random(breakpoints - 1))])
    values = np.append(rng.random(breakpoints - 1), 0.0)
    pcfs._set_element([i], qm.Pcf_f64_f64(np.column_stack([times, values])))

start = time.perf_counter()
job, dist = qm.Distance_f64_f64.pdist_l1(pcfs)   # returns at once
while not job.wait_for(250):
    print(f"  {job.work_step_desc()} {job.work_completed()}/{job.work_total()} {job.work_step_unit()}s")
secs = time.perf_counter() - start
print(f"{n * (n - 1) // 2} L1 distances in {secs:.2f} s")
D = dist.to_dense()
print("distance matrix", D.shape, "nearest neighbour of Pcf 0:", int(np.argsort(D[0])[1]))

# The L2 kernel matrix, stopped early: rows already begun are complete.
job, gram = qm.InnerProduct_f64_f64.l2(pcfs)
job.request_stop()
job.wait_for(10_000)
print(gram, f"stopped after {job.work_completed()} of {job.work_total()} inner products")
