/* Lets another Python thread run one turn at every interrupt poll of a call
 * on the main thread. Every such poll runs Python's signal handlers; with
 * qm_test_poll_meeting as the handler of SIGUSR1 (called through ctypes, so
 * no bytecode runs in it and the GIL is released while it waits) and SIGUSR1
 * kept pending, each poll runs it once: it hands the other thread a turn,
 * waits until that thread has ended it, and raises SIGUSR1 again for the
 * next poll (Python's handler loop has passed SIGUSR1 by then). The other
 * thread loops on qm_test_poll_meeting_turn (1: a poll waits for its turn,
 * 0: the meetings are over) and qm_test_poll_meeting_turn_done. Waits give
 * up after a minute, so a lost thread ends the test instead of hanging it;
 * no test waits for that limit to pass. */

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "hang_limit.h"

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int armed, over;
static long long handed, taken, done;

/* Polls hand out turns once SIGUSR1 is raised (after the other thread has
 * started). */
void qm_test_poll_meeting_arm(void) {
  pthread_mutex_lock(&mutex);
  armed = 1;
  over = 0;
  handed = taken = done = 0;
  pthread_mutex_unlock(&mutex);
}

void qm_test_poll_meeting(int signum, void* frame) {
  (void)signum;
  (void)frame;
  pthread_mutex_lock(&mutex);
  if (!armed) {
    pthread_mutex_unlock(&mutex);
    return;
  }
  const long long turn = ++handed;
  pthread_cond_broadcast(&changed);
  const struct timespec limit = seconds_from_now(kHangLimitSeconds);
  while (done < turn && !over)
    if (pthread_cond_timedwait(&changed, &mutex, &limit) == ETIMEDOUT) break;
  pthread_mutex_unlock(&mutex);
  raise(SIGUSR1);
}

/* The other thread: 1 once a poll waits for its turn, 0 when the meetings
 * are over. */
int qm_test_poll_meeting_turn(void) {
  pthread_mutex_lock(&mutex);
  const struct timespec limit = seconds_from_now(kHangLimitSeconds);
  while (taken == handed && !over)
    if (pthread_cond_timedwait(&changed, &mutex, &limit) == ETIMEDOUT) break;
  const int got = taken < handed;
  if (got) ++taken;
  pthread_mutex_unlock(&mutex);
  return got;
}

void qm_test_poll_meeting_turn_done(void) {
  pthread_mutex_lock(&mutex);
  done = taken;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&mutex);
}

/* Ends the meetings; the number of turns the polls handed out. */
long long qm_test_poll_meeting_disarm(void) {
  pthread_mutex_lock(&mutex);
  armed = 0;
  over = 1;
  const long long turns = handed;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&mutex);
  return turns;
}
