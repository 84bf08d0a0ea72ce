/* Measures how far apart in CPU time the polls of a long call on the main
 * thread are (bench/bench_poll_gaps.py). Every poll of such a call runs
 * Python's signal handlers; with this function as the handler of SIGUSR1
 * (called through ctypes, so no bytecode runs in it) and SIGUSR1 kept
 * pending, each poll runs the probe once: it notes the thread's CPU clock
 * and raises SIGUSR1 again for the next poll. Python's handler loop has
 * passed SIGUSR1 by then, so the signal waits for the next poll.
 *
 * With a budget, the probe raises SIGINT instead once the call has spent
 * that much CPU time, so that a call that never ends stops at its next poll
 * with KeyboardInterrupt. */

#include <signal.h>
#include <time.h>

#include "thread_cpu_clock.h"

static int armed;
static long long start_ns, last_ns, budget_ns, largest_ns, largest_end_ns;
static long long polls;

void qm_test_poll_probe(int signum, void* frame) {
  (void)signum;
  (void)frame;
  if (!armed) return;
  const long long now = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  if (now - last_ns > largest_ns) {
    largest_ns = now - last_ns;
    largest_end_ns = now - start_ns;
  }
  last_ns = now;
  ++polls;
  if (budget_ns > 0 && now - start_ns >= budget_ns) {
    armed = 0;
    raise(SIGINT);
    return;
  }
  raise(SIGUSR1);
}

/* Starts a measurement on the calling (main) thread; budget_ns 0: none. */
void qm_test_poll_probe_arm(long long budget) {
  start_ns = last_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  budget_ns = budget;
  largest_ns = largest_end_ns = polls = 0;
  armed = 1;
  raise(SIGUSR1);
}

/* Ends the measurement, counting the time since the last poll as a gap. */
void qm_test_poll_probe_disarm(void) {
  if (armed) {
    armed = 0;
    const long long now = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    if (now - last_ns > largest_ns) {
      largest_ns = now - last_ns;
      largest_end_ns = now - start_ns;
    }
    last_ns = now;
  }
}

/* The measurement's results, in seconds of CPU time and polls. */
double qm_test_poll_probe_largest_gap(void) { return (double)largest_ns / 1e9; }
double qm_test_poll_probe_largest_gap_end(void) { return (double)largest_end_ns / 1e9; }
double qm_test_poll_probe_total(void) { return (double)(last_ns - start_ns) / 1e9; }
long long qm_test_poll_probe_polls(void) { return polls; }
