// Process-wide settings of the memory allocator, and freeing off the
// caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tr {

// Lets the allocator keep memory that large documents freed, for the next
// command to reuse: without it every command maps its buffers afresh and
// pays a page fault per 4 KiB it writes, which costs a redaction or an answer
// of many megabytes more than writing them, and serialises the threads of a
// batch in the kernel. Blocks above 32 MiB are still mapped and unmapped one
// by one, and free memory above 512 MiB at the heap's top is still given
// back. Call once at start, before other threads run.
void keep_freed_memory_for_reuse();

namespace memory_detail {
// Runs `release` on the releasing thread, or on the caller's thread when
// that thread is far behind (so that what waits to be freed stays bounded).
void release_later(std::function<void()> release);
}  // namespace memory_detail

// Destroys `value` on a thread kept for that purpose instead of on the
// caller's: a large record of many small blocks
// (a batch's request or result) takes milliseconds to free, which need not
// hold up an answer. `value` must need nothing of the caller's to be
// destroyed.
template <class T>
void free_in_background(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "pass the value to free with std::move");
  auto held = std::make_shared<T>(std::move(value));
  memory_detail::release_later([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace tr
