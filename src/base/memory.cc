#include "base/memory.h"

// Any C library header defines __GLIBC__ (through <features.h>); it must come
// before the test below, or the tuning compiles to nothing.
#include <cstdlib>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tr {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Fixed values also switch off glibc's own threshold adjustment, which
  // only rises after a mapped block has been unmapped.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

namespace memory_detail {
namespace {

// Releases waiting beyond this run on the caller's thread instead.
constexpr size_t kMaxWaiting = 8;

// One thread for the whole process, started on first use and never ended
// (it holds nothing when idle); it outlives every static destructor.
class Releaser {
 public:
  static Releaser& get() {
    static Releaser* releaser = new Releaser;
    return *releaser;
  }

  void post(std::function<void()> release) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (waiting_.size() < kMaxWaiting) {
        waiting_.push_back(std::move(release));
        cv_.notify_one();
        return;
      }
    }
    release();
  }

 private:
  Releaser() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !waiting_.empty(); });
      std::function<void()> release = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      release();
      release = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

void release_later(std::function<void()> release) { Releaser::get().post(std::move(release)); }

}  // namespace memory_detail
}  // namespace tr
