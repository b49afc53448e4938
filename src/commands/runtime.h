// The asynchronous runtime of the command layer: tasks on worker threads,
// cancellation tokens and cancellable waits (timers).
//
// Tasks are long-running and mostly blocked on the network (model downloads,
// update checks), so each task gets a thread of its own rather than a slot in
// a fixed pool: two downloads and a check never starve each other. Nothing
// waits for a task unless it asks to (wait_idle, for tools and tests). A
// thread whose task has ended is joined by the next spawn or wait_idle, so a
// tool that waits and then exits never ends a thread still tearing down its
// thread-local state.
//
// Thread-safety: everything here may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cancellation.h"

namespace tr::commands {

// The runtime's cancellation token (base/cancellation.h).
using CancellationToken = ::tr::CancellationToken;

class Runtime {
 public:
  // The process-wide runtime, created on first use and never destroyed
  // (tasks may still run while the process exits).
  static Runtime& shared();

  // Runs `task` on a new worker thread (on the calling thread when the
  // system refuses a new thread). The task must not throw.
  void spawn(std::function<void()> task);

  // Runs `task` on a worker thread after `delay`, unless `token` is
  // cancelled first (then the task never runs).
  void spawn_after(std::chrono::milliseconds delay, CancellationToken token, std::function<void()> task);

  // Tasks started and not yet finished.
  size_t running() const;

  // Blocks until no task is running (tasks started meanwhile included) and
  // every thread that ran one has ended.
  void wait_idle();

 private:
  Runtime() = default;
  void finished(uint64_t id);
  void join_ended();

  mutable std::mutex mu_;
  std::condition_variable idle_cv_;
  size_t running_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::thread> threads_;  // by task id, until joined
  std::vector<uint64_t> ended_;              // tasks done, threads not yet joined
};

}  // namespace tr::commands
