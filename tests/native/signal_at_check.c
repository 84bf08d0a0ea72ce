/* A signal raised inside a call, at the call's own n-th signal check,
 * however fast or loaded the machine:
 *
 *   qm_test_signal_relay is the Python handler of SIGUSR1 (called through
 *   ctypes, so no bytecode runs in it). Each time it runs it raises SIGUSR1
 *   again, so that the next check runs it too (Python's handler loop has
 *   passed SIGUSR1 by then), until it has run n times; the last time it
 *   raises the armed signal instead, whose handler then runs in the same
 *   check if its number is above SIGUSR1's (SIGALRM, SIGTERM).
 *
 *   qm_test_call_with_signal_at_check (through ctypes.PyDLL, which keeps
 *   the GIL and passes on a Python error) raises the first SIGUSR1 and
 *   calls call(callable) at once (PyObject_CallNoArgs on a
 *   functools.partial): no check runs between the two, so the n checks
 *   counted are the call's own. */

#include <signal.h>

static int runs_left, armed_signal;

void qm_test_signal_relay(int signum, void* frame) {
  (void)frame;
  if (runs_left <= 0) return;
  raise(--runs_left > 0 ? signum : armed_signal);
}

typedef void* (*qm_test_call)(void*);

void* qm_test_call_with_signal_at_check(qm_test_call call, void* callable, int n, int signum) {
  runs_left = n;
  armed_signal = signum;
  raise(SIGUSR1);
  return call(callable);
}

/* How many checks were still to come (0 once the signal was raised); no
 * check raises anything after this. */
int qm_test_signal_relay_stop(void) {
  const int left = runs_left;
  runs_left = 0;
  return left;
}
