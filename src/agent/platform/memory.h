// The process's heap: how it is set up at start-up and when memory freed by
// large requests goes back to the system.
//
// The agent stays open all day and serves every request on a thread of its
// own. glibc's allocator gives threads arenas of their own (up to eight per
// core); memory freed at the end of an analysis, a report or a workbook stays
// in the arena of the thread that used it, so resident memory would grow by
// the size of one large request for every thread that ever served one.
// Two arenas and trimming after large requests keep it near what one large
// request needs (bench/resident_memory_bench measures it). On other C
// libraries (Windows) both calls do nothing: their heaps are left as they are.
#pragma once

namespace agent::platform {

// Call once at the start of main, before any thread is started.
void configure_process_heap();

// Gives free memory back to the system when the heap holds much of it (at
// least 32 MiB); cheap when it does not. Any thread may call it, at any time.
void release_free_memory();

}  // namespace agent::platform
