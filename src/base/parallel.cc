#include "base/parallel.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tr {

namespace {
std::atomic<size_t> g_threads{0};
}  // namespace

void set_parallel_threads(size_t n) { g_threads.store(n, std::memory_order_relaxed); }

size_t parallel_thread_count(size_t tasks) {
  size_t n = g_threads.load(std::memory_order_relaxed);
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min(n, tasks));
}

namespace parallel_detail {
namespace {

// The worker threads and the run they are asked to join. Never destroyed:
// the workers wait in it until the process ends.
struct Pool {
  std::mutex busy;  // held by the caller of the shared run in progress
  std::mutex m;
  std::condition_variable wake;  // workers: a run wants helpers
  std::condition_variable done;  // the caller: no helper is running
  pid_t owner = ::getpid();      // a forked child has none of the workers
  size_t workers = 0;
  size_t wanted = 0;   // helpers the current run still wants
  size_t running = 0;  // helpers inside the current run
  void (*share)(void*) = nullptr;
  void* arg = nullptr;
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

thread_local bool t_sharing = false;  // inside a shared run, as worker or caller

void work_for(Pool& p) {
  t_sharing = true;
  std::unique_lock<std::mutex> lock(p.m);
  for (;;) {
    p.wake.wait(lock, [&] { return p.wanted > 0; });
    --p.wanted;
    ++p.running;
    void (*share)(void*) = p.share;
    void* arg = p.arg;
    lock.unlock();
    share(arg);
    lock.lock();
    if (--p.running == 0) p.done.notify_all();
  }
}

}  // namespace

bool run_shared(size_t helpers, void (*share)(void*), void* arg) {
  if (t_sharing) return false;
  Pool& p = pool();
  if (p.owner != ::getpid()) return false;
  std::unique_lock<std::mutex> busy(p.busy, std::try_to_lock);
  if (!busy.owns_lock()) return false;
  {
    std::lock_guard<std::mutex> lock(p.m);
    for (; p.workers < helpers; ++p.workers) std::thread(work_for, std::ref(p)).detach();
    p.share = share;
    p.arg = arg;
    p.wanted = helpers;
  }
  p.wake.notify_all();
  t_sharing = true;
  std::exception_ptr failed;
  try {
    share(arg);
  } catch (...) {
    failed = std::current_exception();
  }
  t_sharing = false;
  {
    std::unique_lock<std::mutex> lock(p.m);
    // Once the caller's run is over, every index has been taken (or the
    // caller failed): helpers that have not joined yet are not needed.
    p.wanted = 0;
    p.done.wait(lock, [&] { return p.running == 0; });
    p.share = nullptr;
    p.arg = nullptr;
  }
  if (failed) std::rethrow_exception(failed);
  return true;
}

}  // namespace parallel_detail

}  // namespace tr
