#include "base/memory.h"

// Any C library header defines __GLIBC__ (through <features.h>); it must come
// before the test below, or the tuning compiles to nothing.
#include <cstdlib>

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

}  // namespace tr
