// Work spread over the processor cores: calls of one function for every
// index of a range, each index taken by exactly one call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace tr {

// How many threads for_each_index uses at most; 0 (the default) means one
// per processor core.
void set_parallel_threads(size_t n);

// Threads for `tasks` independent tasks: the setting above, at most `tasks`,
// at least 1.
size_t parallel_thread_count(size_t tasks);

namespace parallel_detail {
// Runs share(arg) on the calling thread and on `helpers` worker threads that
// are kept from one call to the next (starting threads afresh for every
// step cost their stacks and heaps anew), and returns once every run has
// returned. Returns false, having run nothing, when another shared run is in
// progress or this thread is inside one: the caller then works alone. An
// exception from the caller's run is passed on once the helpers are done.
bool run_shared(size_t helpers, void (*share)(void*), void* arg);
}  // namespace parallel_detail

// Calls work(i) for every i < n, on up to parallel_thread_count(n) threads
// (the calling one among them); returns when every call has returned.
template <typename F>
void for_each_index(size_t n, F&& work) {
  const size_t threads = parallel_thread_count(n);
  if (threads > 1) {
    std::atomic<size_t> next{0};
    auto run = [&] {
      for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
           i = next.fetch_add(1, std::memory_order_relaxed)) {
        work(i);
      }
    };
    using Run = decltype(run);
    if (parallel_detail::run_shared(threads - 1, [](void* r) { (*static_cast<Run*>(r))(); }, &run)) return;
  }
  for (size_t i = 0; i < n; ++i) work(i);
}

}  // namespace tr
