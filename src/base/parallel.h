// Work spread over the processor cores: calls of one function for every
// index of a range, each index taken by exactly one call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tr {

// How many threads for_each_index uses at most; 0 (the default) means one
// per processor core.
void set_parallel_threads(size_t n);

// Threads for `tasks` independent tasks: the setting above, at most `tasks`,
// at least 1.
size_t parallel_thread_count(size_t tasks);

// Calls work(i) for every i < n, on up to parallel_thread_count(n) threads
// (the calling one among them); returns when every call has returned.
template <typename F>
void for_each_index(size_t n, F&& work) {
  const size_t threads = parallel_thread_count(n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(i);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
  for (std::thread& h : helpers) h.join();
}

}  // namespace tr
