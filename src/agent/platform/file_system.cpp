#include "agent/platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

#include "agent/core/failure.h"
#include "agent/core/utf8_paths.h"

namespace fs = std::filesystem;

namespace agent::platform {

#ifdef _WIN32
namespace {

std::string utf8_of_wide(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string windows_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? utf8_of_wide(buffer, static_cast<int>(length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

bool held_by_another_program(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_USER_MAPPED_FILE;
}

// The narrow form of `text` in the system code page, or false when the page cannot hold it.
bool code_page_form(const std::wstring& text, std::string& out) {
  if (text.empty()) {
    out.clear();
    return true;
  }
  BOOL lossy = FALSE;
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return false;
  out.assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, out.data(), size, nullptr, &lossy);
  return !lossy;
}

std::wstring short_form(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring out(size, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), out.data(), size);
  if (written == 0 || written >= size) return {};
  out.resize(written);
  return out;
}

}  // namespace

void replace_file(const fs::path& from, const fs::path& to) {
  // Virus scanners and indexers open a freshly written file for a moment; wait them out
  // (about two seconds in all) before calling the file held.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    code = GetLastError();
    if (!held_by_another_program(code)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (held_by_another_program(code)) {
    throw Failure(FailureKind::internal, "다른 프로그램이 파일을 사용하고 있어 저장하지 못했습니다: " + utf8_file_name(to) +
                                             " (그 파일을 연 프로그램을 닫고 다시 시도하세요)");
  }
  throw Failure(FailureKind::internal,
                "파일을 저장하지 못했습니다: " + utf8_file_name(to) + " (" + windows_error_text(code) + ")");
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return windows_error_text(static_cast<DWORD>(error.value()));
  return error.message();
}

std::string path_for_c_library(const fs::path& path) {
  const std::wstring& native = path.native();
  std::string out;
  if (code_page_form(native, out)) return out;
  // The code page lacks a character: name the file by its short form. A file that does not exist
  // yet has no short name; its folder has, and the missing name must then fit the code page.
  fs::path existing = path;
  fs::path rest;
  std::error_code ignored;
  while (!existing.empty() && !fs::exists(existing, ignored)) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  const std::wstring shortened = existing.empty() ? std::wstring() : short_form(existing.native());
  if (!shortened.empty()) {
    const fs::path candidate = rest.empty() ? fs::path(shortened) : fs::path(shortened) / rest;
    if (code_page_form(candidate.native(), out)) return out;
  }
  throw Failure(FailureKind::internal, "이 컴퓨터의 문자 설정으로는 열 수 없는 경로입니다: " + utf8_of(path) +
                                           " (영문 이름의 폴더로 옮겨 다시 시도하세요)");
}

#else

void replace_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return;
  const std::error_code error(errno, std::generic_category());
  throw Failure(FailureKind::internal,
                "파일을 저장하지 못했습니다: " + utf8_file_name(to) + " (" + error.message() + ")");
}

std::string error_text(const std::error_code& error) { return error.message(); }

std::string path_for_c_library(const fs::path& path) { return path.native(); }

#endif

}  // namespace agent::platform
