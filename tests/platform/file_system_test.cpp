// Files under Korean names, replacing a file by renaming over it, and the
// names handed to C libraries: the calls that differ between Windows and
// Linux (the same cases run in the Windows build under Wine).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"
#include "agent/platform/user_folders.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8_file_name(entry.path()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileSystemTest, KoreanFolderAndFileNamesRoundTrip) {
  TempFolder temp;
  const fs::path folder = temp / "선택과목 자료";
  fs::create_directories(folder);
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"학생 명단(2025).xlsx", "roster"},
      {"state.json", "{}"},
      {"3학년_수강신청_분석결과.pdf", std::string("%PDF\0\xff", 6)},
  };
  for (const auto& c : cases) {
    const fs::path file = folder / path_from_utf8(c.name);
    write_file_atomically(file, c.bytes);
    EXPECT_EQ(read_file_bytes(file), c.bytes) << c.name;
    EXPECT_EQ(utf8_file_name(file), c.name);
    EXPECT_EQ(path_from_utf8(utf8_of(file)), file) << c.name;
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"3학년_수강신청_분석결과.pdf", "state.json", "학생 명단(2025).xlsx"}));
  EXPECT_EQ(generic_utf8_of(fs::path("uploads") / path_from_utf8("명단.xlsx")), "uploads/명단.xlsx");
}

TEST(FileSystemTest, ReplacingKeepsOneWholeFileAndNoTemporary) {
  TempFolder temp;
  const fs::path target = temp / "상태.json";
  write_file_atomically(target, "old");
  write_file_atomically(target, "new and longer");
  EXPECT_EQ(read_file_bytes(target), "new and longer");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"상태.json"}));

  // The rename itself failing (the target is a folder) leaves the temporary file behind nowhere.
  const fs::path folder_target = temp / "폴더";
  fs::create_directories(folder_target / "안");
  EXPECT_THROW(write_file_atomically(folder_target, "x"), Failure);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"상태.json", "폴더"}));
}

#ifdef _WIN32
TEST(FileSystemTest, SavingOverAFileAnotherProgramHoldsFailsClearlyAndKeepsIt) {
  TempFolder temp;
  const fs::path target = temp / "결과.xlsx";
  write_file_atomically(target, "kept");
  // Excel opens a workbook without sharing it for deletion; so does this handle.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    write_file_atomically(target, "replacement");
    ADD_FAILURE() << "the save succeeded over a held file";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("다른 프로그램이 파일을 사용하고 있어 저장하지 못했습니다: 결과.xlsx"),
              std::string::npos)
        << failure.what();
  }
  CloseHandle(held);
  EXPECT_EQ(read_file_bytes(target), "kept");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"결과.xlsx"}));
}
#endif

TEST(FileSystemTest, CLibrariesOpenKoreanPathsByTheNameTheyAreGiven) {
  TempFolder temp;
  const fs::path folder = temp / "글꼴 폴더";
  fs::create_directories(folder);
  const fs::path existing = folder / path_from_utf8("나눔고딕.ttf");
  write_file_atomically(existing, "font bytes");

  // An existing file: fopen() with the narrow name reads it.
  FILE* in = std::fopen(platform::path_for_c_library(existing).c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 10u);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer, 10), "font bytes");

  // A file still to be made, in a Korean folder: fopen() creates it where it belongs.
  const fs::path fresh = folder / "workbook.xlsx";
  FILE* out = std::fopen(platform::path_for_c_library(fresh).c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("xlsx", out);
  std::fclose(out);
  EXPECT_EQ(read_file_bytes(fresh), "xlsx");
}

TEST(FileSystemTest, EnvironmentValuesAreUtf8) {
  const std::string value = "C:\\Users\\김선생\\AppData\\Local";
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableW(L"TOLVANE_TEST_FOLDER", path_from_utf8(value).c_str()));
#else
  ASSERT_EQ(setenv("TOLVANE_TEST_FOLDER", value.c_str(), 1), 0);
#endif
  EXPECT_EQ(platform::environment_value("TOLVANE_TEST_FOLDER"), value);
#ifdef _WIN32
  SetEnvironmentVariableW(L"TOLVANE_TEST_FOLDER", nullptr);
#else
  unsetenv("TOLVANE_TEST_FOLDER");
#endif
  EXPECT_EQ(platform::environment_value("TOLVANE_TEST_FOLDER"), std::nullopt);
}

}  // namespace
}  // namespace agent::testing
