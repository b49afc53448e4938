#include "commands/runtime.h"

#include <system_error>
#include <thread>

namespace tr::commands {

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  auto shared_task = std::make_shared<std::function<void()>>(std::move(task));
  try {
    std::thread([this, shared_task] {
      (*shared_task)();
      finished();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: run the task here rather than let the exception
    // end the caller (and with it the process) or leave its call unanswered.
    (*shared_task)();
    finished();
  }
}

void Runtime::spawn_after(std::chrono::milliseconds delay, CancellationToken token, std::function<void()> task) {
  spawn([delay, token = std::move(token), task = std::move(task)] {
    if (token.sleep_for(delay)) task();
  });
}

void Runtime::finished() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--running_ == 0) idle_cv_.notify_all();
}

size_t Runtime::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void Runtime::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace tr::commands
