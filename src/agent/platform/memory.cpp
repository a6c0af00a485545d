#include "agent/platform/memory.h"

#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace agent::platform {

#ifdef __GLIBC__

namespace {

// Free bytes held before a trim is worth its walk over the heap.
constexpr size_t TRIM_THRESHOLD_BYTES = size_t{32} << 20;

// Arenas shared by all threads. Two keep a request that allocates while
// another frees from waiting on one lock, and bound what freed memory can
// hide in: measured with the sample school (four large requests at a time),
// resident memory levels off with two, and grows by the size of one request
// per thread without a limit.
constexpr int HEAP_ARENAS = 2;

}  // namespace

void configure_process_heap() { mallopt(M_ARENA_MAX, HEAP_ARENAS); }

void release_free_memory() {
#if __GLIBC_PREREQ(2, 33)
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks < TRIM_THRESHOLD_BYTES) return;
#endif
  malloc_trim(0);
}

#else

void configure_process_heap() {}
void release_free_memory() {}

#endif

}  // namespace agent::platform
