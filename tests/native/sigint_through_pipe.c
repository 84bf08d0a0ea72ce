/* A Ctrl-C that arrives while a save or load through a pipe is under way,
 * sent from the other end of the pipe by a thread of its own (it needs no
 * GIL). The pipe makes the order certain, however fast or loaded the
 * machine:
 *
 *   feed:  writes `data` into the pipe; once `signal_after` bytes have been
 *          taken by the reader (the load is running) it raises SIGINT, and
 *          only then writes the rest, so the load cannot have ended before
 *          the signal;
 *   drain: reads the pipe until its end; once `signal_after` bytes have come
 *          (the save is running) it raises SIGINT, and only then reads on,
 *          so the save, which blocks on a full pipe, cannot have ended
 *          before the signal.
 *
 * raise() runs Python's handler on this thread before it returns: the
 * interrupt is pending before the other end sees another byte. Nothing but
 * the save or load's own signal check can answer it, as no Python code runs
 * in a plain file's read or write.
 *
 * One transfer at a time; stop() waits for it to end (the test closes its
 * end of the pipe first) and returns the bytes moved, -1 when no signal was
 * sent. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

static pthread_t mover;
static int pipe_fd;
static const char* feed_data;
static long long feed_size, signal_at, moved;
static int fired;

/* The signal comes from the mover itself once the mark is passed. */
static void count_moved(ssize_t n) {
  moved += n;
  if (!fired && moved >= signal_at) {
    fired = 1;
    raise(SIGINT);
  }
}

static void* feed(void* unused) {
  (void)unused;
  /* The pipe holds at most one page: a write of more returns only once the
   * reader has taken all but that page. */
  while (moved < feed_size) {
    long long want = feed_size - moved;
    if (!fired && moved < signal_at && want > signal_at - moved) want = signal_at - moved;
    ssize_t n = write(pipe_fd, feed_data + moved, (size_t)want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; /* the reader is gone */
    count_moved(n);
  }
  close(pipe_fd);
  return NULL;
}

static void* drain(void* unused) {
  (void)unused;
  char buf[65536];
  for (;;) {
    ssize_t n = read(pipe_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    count_moved(n);
  }
  close(pipe_fd);
  return NULL;
}

static int start(int fd, long long after, void* (*body)(void*)) {
  pipe_fd = fd;
  signal_at = after;
  moved = 0;
  fired = 0;
  return pthread_create(&mover, NULL, body, NULL) == 0 ? 0 : -1;
}

/* Feeds `size` bytes of `data` (kept alive by the caller) into the write end
 * `fd`, which this side closes when done. The pipe is cut to one page, so
 * that the signal waits for the reader, not for the pipe to fill. */
int qm_test_pipe_feed_start(int fd, const char* data, long long size, long long after) {
  if (fcntl(fd, F_SETPIPE_SZ, 4096) < 0) return -1;
  feed_data = data;
  feed_size = size;
  return start(fd, after, feed);
}

/* Drains the read end `fd`, which this side closes at the end of the data. */
int qm_test_pipe_drain_start(int fd, long long after) { return start(fd, after, drain); }

long long qm_test_pipe_stop(void) {
  pthread_join(mover, NULL);
  return fired ? moved : -1;
}
