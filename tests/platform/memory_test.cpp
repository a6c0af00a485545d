// The process heap: memory that a large request freed goes back to the
// system when release_free_memory is called (the request frame calls it
// after every request).
#include "agent/platform/memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// gcc names a sanitizer build by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_HEAP 1
#endif
#endif

namespace {

// Resident memory of this process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ProcessHeap, FreedMemoryOfALargeRequestGoesBack) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the heap is left as it is on this C library";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SANITIZER_HEAP)
  GTEST_SKIP() << "a sanitizer's allocator stands in for glibc's";
#else
  // 96 MiB in small blocks, as documents and rows are, made and freed on a
  // thread of its own like a request.
  // One block made after them lives on (as what a request leaves in a
  // cache does), so the heap cannot simply shrink from its end.
  long before_release = 0;
  std::unique_ptr<char[]> survivor;
  std::thread request([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 96 * 1024; ++i) {
      blocks.emplace_back(new char[1000]);
      blocks.back()[0] = static_cast<char>(i);
      for (int page = 0; page < 1000; page += 512) blocks.back()[page] = 1;
    }
    survivor.reset(new char[1000]);
    blocks.clear();
    before_release = resident_kib();
  });
  request.join();
  agent::platform::release_free_memory();
  const long after_release = resident_kib();
  ASSERT_GT(before_release, 0);
  EXPECT_LT(after_release, before_release - 48 * 1024)
      << "resident before " << before_release << " KiB, after " << after_release << " KiB";
#endif
}

}  // namespace
