// Process-wide settings of the memory allocator.
#pragma once

namespace tr {

// Lets the allocator keep memory that large documents freed, for the next
// command to reuse: without it every command maps its buffers afresh and
// pays a page fault per 4 KiB it writes, which costs a redaction or an answer
// of many megabytes more than writing them, and serialises the threads of a
// batch in the kernel. Blocks above 32 MiB are still mapped and unmapped one
// by one, and free memory above 512 MiB at the heap's top is still given
// back. Call once at start, before other threads run.
void keep_freed_memory_for_reuse();

}  // namespace tr
