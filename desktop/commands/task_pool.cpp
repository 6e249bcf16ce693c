#include "desktop/commands/task_pool.h"

#include "base/fatal.h"

namespace qx::desktop {

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) QX_FATAL("TaskPool::spawn after shutdown began");
  queue_.push_back(std::move(task));
  // A new worker only when every existing one is busy, so a long blocking
  // task never holds up a quick one while there is room for another thread.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    ready_.notify_one();
  }
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace qx::desktop
