/* How long the native test helpers wait for the other side of a meeting
 * before they give up: long enough that no test ever reaches it, so that it
 * only turns a lost thread into a failed test instead of a hang. */

#pragma once

#include <time.h>

enum { kHangLimitSeconds = 60 };

/* The absolute time, on the clock pthread_cond_timedwait uses by default,
 * `seconds` from now. */
static inline struct timespec seconds_from_now(int seconds) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}
