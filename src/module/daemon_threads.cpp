#include "module/daemon_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "module/after_fork.h"
#include "module/thread_end.h"

namespace qm {

namespace {

// How often the watcher looks whether only daemons are left: a process
// that ends with its last thread ends this long after it, at most.
constexpr std::chrono::milliseconds kLookEvery{100};

bool g_ends_with_its_last_thread = false;

// What the child of a fork made on this thread will be: set just before the
// fork, on the forking thread, which alone goes on in the child. The main
// thread of a process that does not end with its last thread is the first
// one, whose id is the process's.
thread_local bool tls_child_ends_with_its_last_thread = false;

struct Daemons {
  std::mutex mutex;
  std::condition_variable look;  // wakes the watcher before its time
  std::vector<pid_t> tids;
  bool watched = false;  // the watcher runs
};

// Never destroyed: daemons outlive statics.
Daemons* const g_daemons = new Daemons;

void before_fork() {
  tls_child_ends_with_its_last_thread = g_ends_with_its_last_thread || gettid() != getpid();
}

// The daemons and the watcher stay behind; the child has only the forking
// thread.
void in_child() {
  g_ends_with_its_last_thread = tls_child_ends_with_its_last_thread;
  start_afresh(*g_daemons);
}

[[maybe_unused]] const bool g_tracks_forks = (at_fork(&before_fork, nullptr, &in_child), true);

// Whether the thread whose /proc entry is `name` still runs: it is listed
// and no zombie (a first thread that ended before the others stays listed
// as one until the process ends).
bool thread_runs(const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // ended meanwhile
  char stat[256];
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  // "tid (name) state ...": the name may hold parentheses of its own.
  const char* end = std::strrchr(stat, ')');
  if (end == nullptr || end[1] != ' ') return true;  // unreadable: taken as running
  return end[2] != 'Z' && end[2] != 'X';
}

// True once every thread of the process but the daemons has ended; false
// where that cannot be told (no /proc), so that the process goes on.
bool only_daemons_left(const std::vector<pid_t>& daemons) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool only = true;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const auto tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (std::find(daemons.begin(), daemons.end(), tid) != daemons.end()) continue;
    if (thread_runs(entry->d_name)) {
      only = false;
      break;
    }
  }
  closedir(dir);
  return only;
}

void watch() {
  const DaemonThread self;
  Daemons& d = *g_daemons;
  std::unique_lock<std::mutex> lock(d.mutex);
  for (;;) {
    std::vector<pid_t> daemons;
    try {
      daemons = d.tids;
    } catch (const std::bad_alloc&) {
      daemons.clear();  // looks again later
    }
    lock.unlock();
    if (!daemons.empty() && only_daemons_left(daemons)) {
      // As the last thread's end would: the exit's teardown stops the pool
      // work still running, for which no thread is left to wait.
      std::exit(0);
    }
    lock.lock();
    d.look.wait_for(lock, kLookEvery);
  }
}

}  // namespace

bool ends_with_its_last_thread() noexcept { return g_ends_with_its_last_thread; }

DaemonThread::DaemonThread() noexcept : tid_(gettid()) {
  Daemons& d = *g_daemons;
  std::lock_guard<std::mutex> lock(d.mutex);
  try {
    d.tids.push_back(tid_);
  } catch (const std::bad_alloc&) {
    tid_ = 0;  // not counted: it keeps the process alive as any thread does
    return;
  }
  if (!g_ends_with_its_last_thread || d.watched) return;
  try {
    std::thread(watch).detach();
    d.watched = true;
  } catch (const std::exception&) {
    // No thread could be made (std::system_error, std::bad_alloc): the next
    // daemon tries again.
  }
}

DaemonThread::~DaemonThread() {
  if (tid_ == 0) return;
  Daemons& d = *g_daemons;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (auto it = std::find(d.tids.begin(), d.tids.end(), tid_); it != d.tids.end()) d.tids.erase(it);
}

void end_thread_for_good() noexcept {
  const DaemonThread daemon;
  g_daemons->look.notify_all();
  park_thread_for_good();
}

}  // namespace qm
