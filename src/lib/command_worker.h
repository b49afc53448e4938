// One dedicated thread that runs the page's calls one at a time, in the order
// they arrived, so a long redaction never freezes the window.
//
// Thread-safety: post() may be called from any thread. The destructor stops
// taking work and joins the thread after the job that is running (queued jobs
// are dropped).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tr::shell {

class CommandWorker {
 public:
  CommandWorker();
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues `job`; false once stopping.
  bool post(std::function<void()> job);

  // True while a job runs or waits.
  bool busy() const;

  // Stops taking work; queued jobs are dropped. Does not wait.
  void stop();

 private:
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tr::shell
