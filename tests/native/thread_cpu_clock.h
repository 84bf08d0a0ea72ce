/* CPU clocks of this process's threads, for the Ctrl-C watchers: what a call
 * spends between the signal and the KeyboardInterrupt is read on these, not
 * on the wall clock, so that a loaded core slows the test but cannot fail it. */

#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

static inline long long clock_ns(clockid_t clock) {
  struct timespec t;
  if (clock_gettime(clock, &t) != 0) return -1;
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The CPU clock of thread tid of this process, made as pthread_getcpuclockid
 * makes it (the kernel's per-thread scheduler clock); for threads the caller
 * knows only by their kernel id. */
static inline clockid_t thread_cpu_clock(pid_t tid) {
  return (clockid_t)((~(unsigned)tid << 3) | 6);
}

/* Calls each(tid, cpu_ns, arg) for every thread of the process but `skip`
 * whose clock is readable (a thread may end meanwhile). */
static inline void for_each_thread_cpu(pid_t skip, void (*each)(pid_t, long long, void*), void* arg) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const pid_t tid = (pid_t)atoi(entry->d_name);
    if (tid <= 0 || tid == skip) continue;
    const long long ns = clock_ns(thread_cpu_clock(tid));
    if (ns >= 0) each(tid, ns, arg);
  }
  closedir(dir);
}
