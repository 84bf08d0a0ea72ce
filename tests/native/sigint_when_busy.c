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
 * How late the call answers is read on CPU clocks too: cpu_since_sent()
 * gives the CPU time the call spent after the signal (whom 0: the armed
 * thread's; whom 1: the most that any one thread spent, since each pool
 * worker runs on to its own next poll, and a sum would grow with the number
 * of workers).
 *
 * One watch at a time; stop() ends it and says whether the signal was sent,
 * so that no signal outlives the test that armed it. */

#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "thread_cpu_clock.h"

enum { kMaxThreads = 4096 };

static pthread_t watcher;
static atomic_int stop_watch;
static atomic_int fired;
static clockid_t armed_clock;
static int whom;
static long long threshold_ns, start_ns;
static pid_t watcher_tid;

/* The CPU clocks at the send: the armed thread's, and every thread's. */
static long long armed_at_send_ns;
static pid_t tids_at_send[kMaxThreads];
static long long cpu_at_send_ns[kMaxThreads];
static int threads_at_send;

/* CPU time of the watched threads; the watcher's own polling excluded. */
static long long spent_ns(void) {
  if (whom == 0) return clock_ns(armed_clock);
  return clock_ns(CLOCK_PROCESS_CPUTIME_ID) - clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

static void record_at_send(pid_t tid, long long ns, void* unused) {
  (void)unused;
  if (threads_at_send == kMaxThreads) return;
  tids_at_send[threads_at_send] = tid;
  cpu_at_send_ns[threads_at_send++] = ns;
}

static void* watch(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 200000};
  watcher_tid = (pid_t)syscall(SYS_gettid);
  start_ns = spent_ns();
  while (!atomic_load(&stop_watch)) {
    if (spent_ns() - start_ns >= threshold_ns) {
      armed_at_send_ns = clock_ns(armed_clock);
      threads_at_send = 0;
      if (whom == 1) for_each_thread_cpu(watcher_tid, record_at_send, NULL);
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

static void most_since_send(pid_t tid, long long ns, void* most) {
  long long before = 0;  // a thread started after the send spent all its time since
  for (int k = 0; k < threads_at_send; ++k)
    if (tids_at_send[k] == tid) before = cpu_at_send_ns[k];
  if (ns - before > *(long long*)most) *(long long*)most = ns - before;
}

/* Seconds of CPU time the armed thread alone spent since the signal was
 * sent, whatever the watch timed (for a call on the pool, what its caller
 * spent from the signal to the KeyboardInterrupt);
 * -1 when it was not sent or that thread has ended. */
double qm_test_sigint_when_busy_armed_cpu_since_sent(void) {
  if (!atomic_load(&fired)) return -1;
  const long long now = clock_ns(armed_clock);
  return now < 0 ? -1 : (double)(now - armed_at_send_ns) / 1e9;
}

/* Seconds of CPU time the watched threads spent since the signal was sent;
 * -1 when it was not sent or the armed thread has ended. */
double qm_test_sigint_when_busy_cpu_since_sent(void) {
  if (!atomic_load(&fired)) return -1;
  if (whom == 0) return qm_test_sigint_when_busy_armed_cpu_since_sent();
  long long most = 0;
  for_each_thread_cpu(watcher_tid, most_since_send, &most);
  return (double)most / 1e9;
}

