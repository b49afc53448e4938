// A shared cancellation flag for long-running work (downloads, update
// checks). Copies share one state; cancelling any copy cancels them all, and
// cancelling is sticky and harmless to repeat.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tr {

class CancellationToken {
 public:
  CancellationToken();

  void cancel();
  bool is_cancelled() const;

  // Waits up to `d`; returns false when the token was (or became) cancelled
  // before the time ran out, true when the full time passed.
  bool sleep_for(std::chrono::milliseconds d) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tr
