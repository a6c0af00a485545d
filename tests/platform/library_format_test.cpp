#include "agent/platform/library_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "agent/platform/atomic_file.h"
#include "support/engine_files.h"

namespace agent::platform {
namespace {

using agent::testing::analyzer_engine_library;
using agent::testing::test_engine_library;

const std::set<std::string> ENGINE_FUNCTIONS = {"tolvane_engine_abi_version", "tolvane_engine_analyze",
                                                "tolvane_engine_create", "tolvane_engine_destroy",
                                                "tolvane_engine_free"};

void put(std::string& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t get(const std::string& bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// A minimal PE32+ DLL: headers, one section at RVA 0x1000 holding the export
// directory, the three export arrays and the names.
std::string pe_dll(const std::vector<std::string>& names, uint64_t machine = 0x8664) {
  std::string bytes(0x400, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(bytes, 0x3c, 0x40, 4);
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  const size_t coff = 0x44;
  put(bytes, coff, machine, 2);
  put(bytes, coff + 2, 1, 2);      // one section
  put(bytes, coff + 16, 240, 2);   // optional header size
  put(bytes, coff + 18, 0x2022, 2);  // DLL, executable image, large addresses
  const size_t optional = coff + 20;
  put(bytes, optional, 0x20B, 2);
  put(bytes, optional + 108, 16, 4);      // data directories
  put(bytes, optional + 112, 0x1000, 4);  // export table RVA
  put(bytes, optional + 116, 0x200, 4);
  const size_t section = optional + 240;
  std::memcpy(&bytes[section], ".edata\0\0", 8);
  put(bytes, section + 8, 0x200, 4);    // virtual size
  put(bytes, section + 12, 0x1000, 4);  // virtual address
  put(bytes, section + 16, 0x200, 4);   // raw size
  put(bytes, section + 20, 0x200, 4);   // raw offset

  const size_t directory = 0x200;
  const uint64_t count = names.size();
  const uint64_t functions = 0x1028, name_table = functions + 4 * count, ordinals = name_table + 4 * count;
  put(bytes, directory + 20, count, 4);
  put(bytes, directory + 24, count, 4);
  put(bytes, directory + 28, functions, 4);
  put(bytes, directory + 32, name_table, 4);
  put(bytes, directory + 36, ordinals, 4);
  uint64_t text_rva = ordinals + 2 * count;
  for (uint64_t i = 0; i < count; ++i) {
    put(bytes, directory + (functions - 0x1000) + 4 * i, 0x2000 + 16 * i, 4);
    put(bytes, directory + (name_table - 0x1000) + 4 * i, text_rva, 4);
    put(bytes, directory + (ordinals - 0x1000) + 2 * i, i, 2);
    std::memcpy(&bytes[directory + (text_rva - 0x1000)], names[i].c_str(), names[i].size() + 1);
    text_rva += names[i].size() + 1;
  }
  return bytes;
}

TEST(LibraryFormatTest, TheEngineLibrariesOfTheBuildExportWhatTheyDeclare) {
  const auto engine = native_library_exports(read_file_bytes(analyzer_engine_library()));
  ASSERT_TRUE(engine.has_value());
  // The analyzer engine exports the five functions and nothing else.
  EXPECT_EQ(*engine, ENGINE_FUNCTIONS);

  const auto without = native_library_exports(read_file_bytes(test_engine_library("without_analyze")));
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->count("tolvane_engine_create"), 1u);
  EXPECT_EQ(without->count("tolvane_engine_analyze"), 0u);
}

TEST(LibraryFormatTest, TheEngineLibraryFitsTheDownloadLimit) {
  EXPECT_LE(std::filesystem::file_size(analyzer_engine_library()), 10485760u);
}

#ifndef _WIN32
// The engine libraries of this build are ELF files here.
TEST(LibraryFormatTest, OtherBytesAreNoLibrary) {
  const std::string elf = read_file_bytes(analyzer_engine_library());
  const std::string text = "#!/bin/sh\necho hello\n";
  const std::string pe = pe_dll({"tolvane_engine_create", "tolvane_engine_analyze"});
  EXPECT_FALSE(elf_exported_functions("", LibraryMachine::x86_64));
  EXPECT_FALSE(elf_exported_functions(text, LibraryMachine::x86_64));
  EXPECT_FALSE(elf_exported_functions(pe, LibraryMachine::x86_64));
  EXPECT_FALSE(pe_exported_functions(elf, LibraryMachine::x86_64));
  EXPECT_FALSE(pe_exported_functions(text, LibraryMachine::x86_64));
  // Another machine's library.
  const LibraryMachine other =
      native_library_machine() == LibraryMachine::x86_64 ? LibraryMachine::aarch64 : LibraryMachine::x86_64;
  EXPECT_FALSE(elf_exported_functions(elf, other));
  EXPECT_FALSE(pe_exported_functions(pe, LibraryMachine::aarch64));
}

TEST(LibraryFormatTest, ElfHeadersThatLieOrEndEarlyAreNoLibrary) {
  const std::string original = read_file_bytes(analyzer_engine_library());
  ASSERT_TRUE(elf_exported_functions(original, native_library_machine()));
  const uint64_t section_table = get(original, 40, 8);
  const uint64_t section_count = get(original, 60, 2);

  struct Field {
    const char* what;
    size_t offset;
    int width;
    uint64_t value;
  };
  const Field lies[] = {
      {"32-bit class", 4, 1, 1},
      {"big endian", 5, 1, 2},
      {"an executable", 16, 2, 2},
      {"i386", 18, 2, 3},
      {"program headers beyond the end", 32, 8, original.size()},
      {"section table beyond the end", 40, 8, original.size() - 10},
      {"section table offset that wraps around", 40, 8, ~uint64_t{0} - 8},
      {"odd program header size", 54, 2, 40},
      {"odd section header size", 58, 2, 40},
      {"more sections than the file holds", 60, 2, 0xffff},
  };
  for (const Field& lie : lies) {
    SCOPED_TRACE(lie.what);
    std::string bytes = original;
    put(bytes, lie.offset, lie.value, lie.width);
    EXPECT_FALSE(elf_exported_functions(bytes, native_library_machine()));
  }

  // Every section header field set to extreme values: any answer but a read
  // outside the bytes (which the sanitizer builds would catch) is acceptable;
  // a dynamic symbol table pointing outside the file is no library.
  std::string bytes = original;
  for (uint64_t i = 0; i < section_count; ++i) {
    for (size_t field = 0; field < 64; field += 4) {
      const size_t at = section_table + i * 64 + field;
      for (uint32_t value : {0u, 0xffffffffu, 0x7fffffffu}) {
        const uint64_t saved = get(bytes, at, 4);
        put(bytes, at, value, 4);
        (void)elf_exported_functions(bytes, native_library_machine());
        put(bytes, at, saved, 4);
      }
    }
    if (get(bytes, section_table + i * 64 + 4, 4) == 11) {  // the dynamic symbol table
      for (size_t field : {24u, 32u, 40u, 56u}) {  // offset, size, link, entry size
        SCOPED_TRACE("dynamic symbol field " + std::to_string(field));
        const uint64_t saved = get(bytes, section_table + i * 64 + field, 8);
        put(bytes, section_table + i * 64 + field, field == 40 ? 0xffff : original.size() + 1, field == 40 ? 4 : 8);
        EXPECT_FALSE(elf_exported_functions(bytes, native_library_machine()));
        put(bytes, section_table + i * 64 + field, saved, 8);
      }
    }
  }
  EXPECT_EQ(bytes, original);

  for (size_t length : {size_t{1}, size_t{4}, size_t{16}, size_t{63}, size_t{64}, original.size() / 2,
                        static_cast<size_t>(section_table) + 64, original.size() - 1}) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    EXPECT_FALSE(elf_exported_functions(std::string_view(original).substr(0, length), native_library_machine()));
  }
}

#endif

TEST(LibraryFormatTest, PeExportsAreReadFromTheExportTable) {
  const std::string pe = pe_dll({"tolvane_engine_create", "tolvane_engine_analyze", "other"});
  const auto names = pe_exported_functions(pe, LibraryMachine::x86_64);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::set<std::string>{"other", "tolvane_engine_analyze", "tolvane_engine_create"}));

  struct Field {
    const char* what;
    size_t offset;
    int width;
    uint64_t value;
  };
  const Field lies[] = {
      {"no MZ", 0, 2, 0x4d5a},
      {"PE header beyond the end", 0x3c, 4, 0xfffffff0},
      {"32-bit machine", 0x44, 2, 0x14c},
      {"not a DLL", 0x44 + 18, 2, 0x0022},
      {"PE32 optional header", 0x58, 2, 0x10B},
      {"no data directories", 0x58 + 108, 4, 0},
      {"optional header beyond the end", 0x44 + 16, 2, 0xffff},
      {"export table outside every section", 0x58 + 112, 4, 0x9000},
      {"section data beyond the end", 0x148 + 20, 4, 0x7ffffff0},
      {"more names than room", 0x200 + 24, 4, 0x10000000},
      {"name ordinal beyond the functions", 0x200 + 20, 4, 1},
      {"names array outside every section", 0x200 + 32, 4, 0x8000},
  };
  for (const Field& lie : lies) {
    SCOPED_TRACE(lie.what);
    std::string bytes = pe;
    put(bytes, lie.offset, lie.value, lie.width);
    EXPECT_FALSE(pe_exported_functions(bytes, LibraryMachine::x86_64));
  }
  // A name that ends with its section, then the same without its terminator.
  std::string last_name_at_end = pe_dll({std::string(0x1cd, 'n')});
  ASSERT_EQ(last_name_at_end.back(), '\0');
  EXPECT_TRUE(pe_exported_functions(last_name_at_end, LibraryMachine::x86_64));
  last_name_at_end.back() = 'n';
  EXPECT_FALSE(pe_exported_functions(last_name_at_end, LibraryMachine::x86_64));

  // Every byte of the headers and the export data set to extreme values.
  std::string bytes = pe;
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char value : {0x00, 0xff, 0x80}) {
      const char saved = bytes[at];
      bytes[at] = static_cast<char>(value);
      (void)pe_exported_functions(bytes, LibraryMachine::x86_64);
      bytes[at] = saved;
    }
  }
  for (size_t length : {size_t{2}, size_t{0x40}, size_t{0x60}, size_t{0x148}, size_t{0x210}, pe.size() - 0x100}) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    EXPECT_FALSE(pe_exported_functions(std::string_view(pe).substr(0, length), LibraryMachine::x86_64));
  }
}

}  // namespace
}  // namespace agent::platform
