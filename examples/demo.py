"""A first look at quillmoth: a job on the worker pool, watched from Python."""
import time

from quillmoth import _qm_cpu as qm

print("build:", qm._build_type())

# A gated job waits on a worker until its gate has been opened n times; it
# shows the job protocol every long computation follows: progress, wait, stop.
job = qm._create_gated_task(3)
print(job.work_step_desc(), "-", job.work_total(), job.work_step_unit() + "s")
for _ in range(3):
    print("finished?", job.wait_for(10))
    job.advance()
print("finished?", job.wait_for(1000))

job = qm._create_gated_task(5)
job.request_stop()
t0 = time.perf_counter()
print("stopped job finished?", job.wait_for(1000), f"({time.perf_counter() - t0:.3f} s)")
