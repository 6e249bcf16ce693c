// TaskPool: the asynchronous runtime of the desktop commands. Tasks run on
// worker threads that are started on demand, up to a limit; beyond it they
// wait in order. A task may block (a download, a child process): the main
// thread never waits for it. Thread-safe. The destructor lets queued and
// running tasks finish, then joins every worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::desktop {

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qx::desktop
