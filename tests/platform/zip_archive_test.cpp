/*
 * Checks the zip writer and reader against each other and against archives made or read by the
 * libzip fixture. Most tests build the bytes in memory, open a ZipReader on them and pull entries
 * through a callback while a byte budget counts down. Failures are compared by the step that a
 * ZipError carries, so a refusal at the wrong stage also fails the test. The writer takes its
 * entries first and gives its bytes once, at finish.
 */
#include "agent/platform/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project_store/archive_fixture.h"

namespace agent::platform {
namespace {

std::string whole_entry(const ZipReader& zip, uint64_t index) {
  uint64_t budget = UINT64_MAX;
  std::string out;
  zip.read(index, budget, [&](const char* data, size_t size) { out.append(data, size); });
  return out;
}

// Runs the action and gives the step of the ZipError it throws. When nothing is thrown the test
// has already failed through ADD_FAILURE, and the returned step only fills the return value.
ZipError::Step step_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZipError& error) {
    return error.step();
  }
  ADD_FAILURE() << "no ZipError";
  return ZipError::Step::make;
}

TEST(ZipArchiveTest, WrittenEntriesReadBackInOrderAndDeflated) {
  const std::string big(300'000, 'a');  // several pieces of the read loop
  ZipWriter writer;
  writer.add("manifest.json", "{}");
  writer.add("inputs/명단.xlsx", big);
  writer.add("empty.txt", "");
  const std::string bytes = writer.finish();
  EXPECT_LT(bytes.size(), big.size() / 10);

  // An independent reader sees the same entries, each compressed.
  const auto entries = testing::read_zip(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].first, "inputs/명단.xlsx");

  const ZipReader zip(bytes);
  ASSERT_EQ(zip.entry_count(), 3u);
  EXPECT_EQ(zip.name(0), "manifest.json");
  EXPECT_EQ(zip.name(1), "inputs/명단.xlsx");
  EXPECT_EQ(zip.name(2), "empty.txt");
  EXPECT_EQ(whole_entry(zip, 0), "{}");
  EXPECT_EQ(whole_entry(zip, 1), big);
  EXPECT_EQ(whole_entry(zip, 2), "");
  EXPECT_EQ(zip.declared_size(1), big.size());
  EXPECT_EQ(zip.file_type(1), ZipFileType::regular);
}

TEST(ZipArchiveTest, ReadingCountsTheDecompressedBytesAgainstTheBudget) {
  ZipWriter writer;
  writer.add("a", std::string(100'000, 'x'));
  const std::string bytes = writer.finish();
  const ZipReader zip(bytes);

  uint64_t budget = 100'000;
  size_t received = 0;
  // read takes the budget by reference and lowers it by what it hands out: 100,000 bytes against a
  // budget of 100,000 pass and leave 0.
  zip.read(0, budget, [&](const char*, size_t size) { received += size; });
  EXPECT_EQ(received, 100'000u);
  EXPECT_EQ(budget, 0u);

  budget = 99'999;
  received = 0;
  EXPECT_EQ(step_of([&] { zip.read(0, budget, [&](const char*, size_t size) { received += size; }); }),
            ZipError::Step::over_budget);
  // One byte short of the real size, the read stops before the whole entry has reached the
  // callback, though earlier pieces may have.
  EXPECT_LT(received, 100'000u);

  // A declared size that lies changes nothing: the real bytes are counted.
  std::string lying = bytes;
  testing::declare_size(lying, "a", 10);
  const ZipReader lied_to(lying);
  EXPECT_EQ(lied_to.declared_size(0), 10u);
  EXPECT_EQ(whole_entry(lied_to, 0).size(), 100'000u);
  budget = 50'000;
  EXPECT_EQ(step_of([&] { lied_to.read(0, budget, [](const char*, size_t) {}); }), ZipError::Step::over_budget);
}

TEST(ZipArchiveTest, ReportsTheUnixFileTypeAnEntryDeclares) {
  // The modes are octal Unix ones: 0100644 is a regular file, 0040755 a folder, 0120777 a symbolic
  // link and 0010644 a named pipe.
  const std::string bytes = testing::make_zip({
      {"file", "x", 0100644},
      {"folder/", "", 0040755},
      {"link", "target", 0120777},
      {"fifo", "", 0010644},
  });
  const ZipReader zip(bytes);
  EXPECT_EQ(zip.file_type(0), ZipFileType::regular);
  EXPECT_EQ(zip.file_type(1), ZipFileType::folder);
  EXPECT_EQ(zip.file_type(2), ZipFileType::other);
  EXPECT_EQ(zip.file_type(3), ZipFileType::other);
}

TEST(ZipArchiveTest, NamesTheStepThatFailed) {
  EXPECT_EQ(step_of([] { ZipReader zip("no zip at all"); }), ZipError::Step::open);
  try {
    ZipReader zip("PK\x03\x04 but cut off");
    ADD_FAILURE() << "opened";
  } catch (const ZipError& error) {
    EXPECT_EQ(error.step(), ZipError::Step::open);
    EXPECT_FALSE(error.reason().empty()) << "libzip's reason is kept";
  }

  // A damaged deflate stream fails while reading, not before.
  ZipWriter writer;
  writer.add("a", std::string(50'000, 'y') + std::string(50'000, 'z'));
  std::string bytes = writer.finish();
  // A local header takes 30 bytes and the name "a" one more, so offsets 60 and 61 lie beyond both.
  // The directory at the end of the zip stays intact, which lets the reader still open it.
  bytes[60] = static_cast<char>(bytes[60] ^ 0xFF);
  bytes[61] = static_cast<char>(bytes[61] ^ 0xFF);
  const ZipReader zip(bytes);
  uint64_t budget = UINT64_MAX;
  EXPECT_EQ(step_of([&] { zip.read(0, budget, [](const char*, size_t) {}); }), ZipError::Step::read);

  ZipWriter finished;
  finished.add("a", "b");
  finished.finish();
  EXPECT_EQ(step_of([&] { finished.add("c", "d"); }), ZipError::Step::make);
}

}  // namespace
}  // namespace agent::platform
