#include "base/parallel.h"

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

}  // namespace tr
