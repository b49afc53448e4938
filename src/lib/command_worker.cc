/*
 * Runs queued jobs on one thread, one after another; a mutex guards the queue and both flags, and
 * a condition variable wakes the thread for new work or for stopping.
 */
#include "lib/command_worker.h"

namespace tr::shell {

// thread_ is declared last, so the mutex and the queue exist before run starts.
CommandWorker::CommandWorker() : thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

bool CommandWorker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

bool CommandWorker::busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_job_ || !queue_.empty();
}

void CommandWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

void CommandWorker::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    running_job_ = true;
    // Released during the job, so that post, busy and stop need not wait for it.
    lock.unlock();
    job();
    lock.lock();
    running_job_ = false;
  }
}

}  // namespace tr::shell
