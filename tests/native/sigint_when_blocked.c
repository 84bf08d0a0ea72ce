/* A Ctrl-C that arrives once a call is known to be waiting: for calls that
 * spend no CPU time while they wait (a job's wait, a wait for a pool to go
 * idle), so a CPU-time threshold would never be reached. A thread of its own
 * sends SIGINT to the process once the thread that armed the watch is asleep
 * in the kernel. Between arming and the call that thread only runs a few
 * bytecodes and never blocks (the child has no other Python thread to hand
 * the GIL to), so the first sleep it is seen in is the call's wait, however
 * fast or loaded the machine.
 *
 * How late the call answers is read on the waiting thread's CPU clock:
 * cpu_since_sent() gives the CPU time it spent after the signal.
 *
 * One watch at a time; stop() ends it and says whether the signal was sent. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "thread_cpu_clock.h"

static pthread_t watcher;
static atomic_int stop_watch;
static atomic_int fired;
static char stat_path[64];
static clockid_t armed_clock;
static long long armed_at_send_ns;

/* The state letter of /proc/self/task/TID/stat ('R', 'S', ...), 0 when
 * unreadable. The name before it is in parentheses and may hold anything. */
static char thread_state(void) {
  char buf[512];
  int fd = open(stat_path, O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  char* end = strrchr(buf, ')');
  return end && end[1] == ' ' ? end[2] : 0;
}

static void* watch(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 200000};
  while (!atomic_load(&stop_watch)) {
    if (thread_state() == 'S') {
      armed_at_send_ns = clock_ns(armed_clock);
      atomic_store(&fired, 1);
      kill(getpid(), SIGINT);
      break;
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

/* Starts the watch on the calling thread; 0 on success. */
int qm_test_sigint_when_blocked_start(void) {
  snprintf(stat_path, sizeof stat_path, "/proc/self/task/%ld/stat", (long)syscall(SYS_gettid));
  atomic_store(&stop_watch, 0);
  atomic_store(&fired, 0);
  if (pthread_getcpuclockid(pthread_self(), &armed_clock) != 0) return -1;
  return pthread_create(&watcher, NULL, watch, NULL) == 0 ? 0 : -1;
}

/* Ends the watch; 1 when the signal was sent. */
int qm_test_sigint_when_blocked_stop(void) {
  atomic_store(&stop_watch, 1);
  pthread_join(watcher, NULL);
  return atomic_load(&fired);
}

/* Seconds of CPU time the waiting thread spent since the signal was sent;
 * -1 when it was not sent. */
double qm_test_sigint_when_blocked_cpu_since_sent(void) {
  if (!atomic_load(&fired)) return -1;
  return (double)(clock_ns(armed_clock) - armed_at_send_ns) / 1e9;
}
