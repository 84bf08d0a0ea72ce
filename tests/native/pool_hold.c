/* A rectangle function that holds the pool worker calling it, without the
 * GIL, until the test releases it. With the pool cut to one worker, a call
 * that waits for pool work cannot end while the hold lasts: the test thread
 * then has to run Python code (the release) while that call waits, which it
 * can only do if the call released the GIL. The hold gives up after a
 * minute, so a call that keeps the GIL ends the test instead of hanging it;
 * the limit only catches that hang, no test waits for it to pass. */

#include <errno.h>
#include <pthread.h>
#include <time.h>

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int armed, holding, released, gave_up;

enum { kHangLimitSeconds = 60 };

static struct timespec seconds_from_now(int seconds) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}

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
