/* A rectangle function that holds the pool worker calling it, without the
 * GIL, until the test releases it. With the pool cut to one worker, a call
 * that waits for pool work cannot end while the hold lasts: the test thread
 * then has to run Python code (the release) while that call waits, which it
 * can only do if the call released the GIL. The hold gives up after a
 * minute, so a call that keeps the GIL ends the test instead of hanging it;
 * the limit only catches that hang, no test waits for it to pass.
 * qm_test_hold_for_ever_f64 holds its worker for good. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "hang_limit.h"

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int armed, holding, released, gave_up;

/* The next call of qm_test_hold_f64 holds its worker. */
void qm_test_hold_arm(void) {
  pthread_mutex_lock(&mutex);
  armed = 1;
  holding = released = gave_up = 0;
  pthread_mutex_unlock(&mutex);
}

double qm_test_hold_f64(double l, double r, double f, double g) {
  (void)l;
  (void)r;
  pthread_mutex_lock(&mutex);
  if (armed) {
    armed = 0;
    holding = 1;
    pthread_cond_broadcast(&changed);
    const struct timespec limit = seconds_from_now(kHangLimitSeconds);
    while (!released && !gave_up)
      if (pthread_cond_timedwait(&changed, &mutex, &limit) == ETIMEDOUT) gave_up = 1;
    holding = 0;
  }
  pthread_mutex_unlock(&mutex);
  return f + g;
}

/* A rectangle function that never returns: it holds its worker, without
 * the GIL, until the process ends, as a native function stuck for good
 * would. qm_test_hold_wait_holding() sees it holding. */
double qm_test_hold_for_ever_f64(double l, double r, double f, double g) {
  (void)l;
  (void)r;
  (void)f;
  (void)g;
  pthread_mutex_lock(&mutex);
  holding = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&mutex);
  for (;;) pause();
}

/* 1 once a worker is held (waits up to the hang limit for it). */
int qm_test_hold_wait_holding(void) {
  pthread_mutex_lock(&mutex);
  const struct timespec limit = seconds_from_now(kHangLimitSeconds);
  while (!holding && !gave_up)
    if (pthread_cond_timedwait(&changed, &mutex, &limit) == ETIMEDOUT) break;
  const int held = holding;
  pthread_mutex_unlock(&mutex);
  return held;
}

/* Ends the hold; 1 when it was still holding, 0 when it had given up. */
int qm_test_hold_release(void) {
  pthread_mutex_lock(&mutex);
  released = 1;
  pthread_cond_broadcast(&changed);
  const int in_time = !gave_up;
  pthread_mutex_unlock(&mutex);
  return in_time;
}

/* The system call thread `tid` of this process sleeps in, -1 when it runs
 * or the call cannot be read. */
static long thread_syscall(long tid) {
  char path[64], buf[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  char* end;
  long number = strtol(buf, &end, 10);
  return end == buf ? -1 : number;
}

/* 1 when thread `tid` (a native thread id) sleeps in nanosleep now. */
int qm_test_thread_in_nanosleep(long tid) {
  const long call = thread_syscall(tid);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

static void* release_when_parked(void* arg) {
  const long tid = (long)arg;
  const struct timespec pause = {0, 200000};
  const time_t limit = time(NULL) + kHangLimitSeconds;
  while (!qm_test_thread_in_nanosleep(tid) && time(NULL) <= limit) nanosleep(&pause, NULL);
  qm_test_hold_release();
  return NULL;
}

/* Ends the hold once thread `tid` (a native thread id) sleeps in nanosleep,
 * from a thread of its own: for a thread whose only such sleep is the one
 * in which the exit stops it for good (it waits on locks and conditions
 * otherwise). 0 when the watch started. */
int qm_test_hold_release_when_parked(long tid) {
  pthread_t watcher;
  if (pthread_create(&watcher, NULL, release_when_parked, (void*)tid) != 0) return -1;
  pthread_detach(watcher);
  return 0;
}
