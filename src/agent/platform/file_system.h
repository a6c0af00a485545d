// File-system calls whose behaviour differs between Windows and Linux.
//
// - Replacing a file by renaming another over it: POSIX rename() replaces in one step even while
//   other programs hold the old file open. Windows replaces with MoveFileExW, which fails while
//   another program (Excel, a virus scanner, an indexer) holds the old file without sharing it
//   for deletion; a short wait covers the scanners, a longer hold becomes a clear Korean failure.
// - The text of a system error: on Windows the C++ library words it in the system code page;
//   here it is UTF-8 like every other text.
// - Paths for C libraries that take `const char*` file names and open them with fopen() or
//   CreateFileA() (fontconfig, FreeType, libxlsxwriter): on Windows those read the name in the
//   system code page, so the name handed over is the one that code page can hold.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace agent::platform {

// Renames `from` over `to`, replacing `to` if it exists. On failure `from` is left in place and
// Failure(internal) is thrown with a Korean message naming `to`'s file name; when another program
// holds `to` the message says so and asks the teacher to close it.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The message of a system error as UTF-8 text.
std::string error_text(const std::error_code& error);

// `path` in the form a C library's narrow file name must take: on Linux its native bytes; on
// Windows its text in the system code page when that page holds every character, else the
// short (8.3) name of the existing part of the path. Throws Failure(internal) with a Korean
// message when neither form can name the file.
std::string path_for_c_library(const std::filesystem::path& path);

}  // namespace agent::platform
