/* A Ctrl-C that arrives once a call is known to be running, whatever the
 * machine's speed or load. The test arms the watch right before the call;
 * a thread of its own (it needs no GIL) sends SIGINT to the process once the
 * CPU time spent since arming has reached a threshold. Only the call can
 * spend it: the few bytecodes between arming and the call take microseconds.
 * CPU time, not wall-clock time, so a loaded or slow machine only delays the
 * signal, never moves it before the call.
 *
 *   whom 0: the CPU time of the thread that armed (a walk on the caller's
 *           thread, holding the GIL);
 *   whom 1: the CPU time of every thread of the process but the watcher's
 *           (a call whose work runs on the pool while the caller waits).
 *
 * One watch at a time; stop() ends it and says whether the signal was sent,
 * so that no signal outlives the test that armed it. */

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <time.h>
#include <unistd.h>

static pthread_t watcher;
static atomic_int stop_watch;
static atomic_int fired;
static clockid_t armed_clock;
static int whom;
static long long threshold_ns, start_ns, sent_spent_ns;
static double sent_at;

static long long clock_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* CPU time of the watched threads; the watcher's own polling excluded. */
static long long spent_ns(void) {
  if (whom == 0) return clock_ns(armed_clock);
  return clock_ns(CLOCK_PROCESS_CPUTIME_ID) - clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

static void* watch(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 200000};
  start_ns = spent_ns();
  while (!atomic_load(&stop_watch)) {
    if (spent_ns() - start_ns >= threshold_ns) {
      sent_at = (double)clock_ns(CLOCK_MONOTONIC) / 1e9;
      sent_spent_ns = spent_ns();
      atomic_store(&fired, 1);
      kill(getpid(), SIGINT);
      break;
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

/* Starts the watch; 0 on success. The watcher reads its baseline when it
 * starts: if that is late, the signal only comes later, never earlier. */
int qm_test_sigint_when_busy_start(int who, long long cpu_ns) {
  whom = who;
  threshold_ns = cpu_ns;
  atomic_store(&stop_watch, 0);
  atomic_store(&fired, 0);
  if (pthread_getcpuclockid(pthread_self(), &armed_clock) != 0) return -1;
  return pthread_create(&watcher, NULL, watch, NULL) == 0 ? 0 : -1;
}

/* Ends the watch; 1 when the signal was sent. */
int qm_test_sigint_when_busy_stop(void) {
  atomic_store(&stop_watch, 1);
  pthread_join(watcher, NULL);
  return atomic_load(&fired);
}

/* When the signal was sent, in the seconds of CLOCK_MONOTONIC (Python's
 * time.monotonic()). */
double qm_test_sigint_when_busy_sent_at(void) { return sent_at; }

/* The CPU time the watched threads have spent since the signal was sent, in
 * seconds: what a call spent before it answered, however loaded the machine.
 * Call it before stop(), once the signal has been sent. */
double qm_test_sigint_when_busy_cpu_since_sent(void) {
  return (double)(spent_ns() - sent_spent_ns) / 1e9;
}
