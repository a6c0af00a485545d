#include "agent/platform/atomic_file.h"

#include <fstream>
#include <system_error>

#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

fs::path temporary_beside(const fs::path& target, std::string_view suffix) {
  // Drop the final extension so that e.g. "x.xlsx" becomes "x.<random>.tmp.xlsx".
  fs::path name = target.stem();
  name += path_from_utf8("." + random_hex(8) + std::string(suffix));
  return target.parent_path() / name;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void write_bytes(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw Failure(FailureKind::internal, "파일을 만들지 못했습니다: " + utf8_file_name(target));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) {
    throw Failure(FailureKind::internal, "파일을 쓰지 못했습니다: " + utf8_file_name(target));
  }
}

void write_then_rename(const fs::path& temporary, const fs::path& target,
                       const std::function<void(const fs::path&)>& write) {
  try {
    write(temporary);
  } catch (...) {
    remove_quietly(temporary);
    throw;
  }
  try {
    platform::replace_file(temporary, target);
  } catch (...) {
    remove_quietly(temporary);
    throw;
  }
}

}  // namespace

void write_via_temporary(const fs::path& target, std::string_view temp_suffix,
                         const std::function<void(const fs::path&)>& write) {
  write_then_rename(temporary_beside(target, temp_suffix), target, write);
}

void write_file_atomically(const fs::path& target, std::string_view bytes) {
  write_via_temporary(target, ".tmp", [&](const fs::path& temporary) { write_bytes(temporary, target, bytes); });
}

void write_file_atomically(const fs::path& target, std::string_view bytes, const fs::path& temporary) {
  write_then_rename(temporary, target, [&](const fs::path& path) { write_bytes(path, target, bytes); });
}

void write_file_atomically_before_rename(const fs::path& target, std::string_view bytes,
                                         const std::function<void(const fs::path& temporary)>& before_rename) {
  write_via_temporary(target, ".tmp", [&](const fs::path& temporary) {
    write_bytes(temporary, target, bytes);
    before_rename(temporary);
  });
}

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(FailureKind::internal, "파일을 열지 못했습니다: " + utf8_file_name(path));
  // Read in large blocks: a project state is many megabytes, and reading it a
  // character at a time through a stream iterator costs more than parsing it.
  std::string bytes;
  constexpr size_t BLOCK = size_t(1) << 20;
  std::error_code size_error;
  const auto expected = std::filesystem::file_size(path, size_error);
  if (!size_error) bytes.reserve(static_cast<size_t>(expected) + BLOCK);
  for (;;) {
    const size_t used = bytes.size();
    bytes.resize(used + BLOCK);
    in.read(bytes.data() + used, static_cast<std::streamsize>(BLOCK));
    bytes.resize(used + static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) throw Failure(FailureKind::internal, "파일을 읽지 못했습니다: " + utf8_file_name(path));
  return bytes;
}

}  // namespace agent
