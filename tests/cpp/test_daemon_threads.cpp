#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "module/executor.h"

namespace {

// A process forked from a thread other than the main one ends with status 0
// once that thread's function returns, as the C library ends it: the pool's
// threads, one of them in a run that only the exit stops, keep it alive no
// longer. A child kept alive is ended by its alarm and fails the test.
TEST(DaemonThreads, AChildForkedFromAThreadEndsWithItWhileItsPoolRuns) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime's allocator is not safe to fork";
#endif
  qm::Executor::instance().cpu()->run_parallel_for(0, 1000, [](std::size_t) {});
  pid_t pid = -1;
  std::thread([&pid] {
    pid = fork();
    if (pid != 0) return;
    alarm(120);
    // Held by the run, which outlives this thread.
    auto began = std::make_shared<std::atomic<bool>>(false);
    (void)qm::Executor::instance().cpu()->submit([began] {
      began->store(true);
      began->notify_all();
      while (!qm::run_cancelled()) std::this_thread::yield();
    });
    began->wait(false);
  }).join();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
