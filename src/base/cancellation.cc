/*
 * Implements a sticky flag that copies share through one mutex-guarded state, with a condition
 * variable to wake sleepers early.
 */
#include "base/cancellation.h"

namespace tr {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancelled = true;
  }
  state_->cv.notify_all();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cancelled;
}

bool CancellationToken::sleep_for(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  // The predicate ignores spurious wakeups and ends the wait at once when the flag is already set.
  bool cancelled = state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
  return !cancelled;
}

}  // namespace tr
