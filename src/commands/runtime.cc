#include "commands/runtime.h"

#include <system_error>
#include <thread>

namespace tr::commands {

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(std::function<void()> task) {
  join_ended();
  auto shared_task = std::make_shared<std::function<void()>>(std::move(task));
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
    const uint64_t id = next_id_++;
    try {
      // The thread's finished() waits for this lock, so it is listed first.
      threads_.emplace(id, std::thread([this, shared_task, id] {
                         (*shared_task)();
                         finished(id);
                       }));
      return;
    } catch (const std::system_error&) {
      --running_;
    }
  }
  // No thread to be had: run the task here rather than let the exception
  // end the caller (and with it the process) or leave its call unanswered.
  (*shared_task)();
}

void Runtime::spawn_after(std::chrono::milliseconds delay, CancellationToken token, std::function<void()> task) {
  spawn([delay, token = std::move(token), task = std::move(task)] {
    if (token.sleep_for(delay)) task();
  });
}

void Runtime::finished(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  ended_.push_back(id);
  if (--running_ == 0) idle_cv_.notify_all();
}

void Runtime::join_ended() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint64_t id : ended_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    ended_.clear();
  }
  for (std::thread& t : done) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // cannot happen for an ended task; never join oneself
    } else {
      t.join();
    }
  }
}

size_t Runtime::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void Runtime::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [&] { return running_ == 0; });
  lock.unlock();
  join_ended();
}

}  // namespace tr::commands
