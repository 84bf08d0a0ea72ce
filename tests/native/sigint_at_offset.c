/* A Ctrl-C that arrives while the caller is inside one long C call: a thread
 * of its own (it needs no GIL) sends SIGINT to the process once a file
 * descriptor's offset has reached a given byte, i.e. once a save or load
 * through that file is under way. One watch at a time; stop() ends it and
 * says whether the signal was sent. */

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <time.h>
#include <unistd.h>

static pthread_t watcher;
static atomic_int stop_watch;
static atomic_int fired;
static int watched_fd;
static long long watched_offset;

static void* watch(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 50000};
  while (!atomic_load(&stop_watch)) {
    if (lseek(watched_fd, 0, SEEK_CUR) >= watched_offset) {
      atomic_store(&fired, 1);
      kill(getpid(), SIGINT);
      break;
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

int qm_test_sigint_watch_start(int fd, long long offset) {
  watched_fd = fd;
  watched_offset = offset;
  atomic_store(&stop_watch, 0);
  atomic_store(&fired, 0);
  return pthread_create(&watcher, NULL, watch, NULL);
}

int qm_test_sigint_watch_stop(void) {
  atomic_store(&stop_watch, 1);
  pthread_join(watcher, NULL);
  return atomic_load(&fired);
}
