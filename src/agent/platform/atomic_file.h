// Whole-file writes that a reader never sees half-done.
//
// Every document that must survive a crash (project states, normalised
// workbooks, stored uploads) is written under a temporary name beside its
// final name and renamed over it in one step. Each write draws a temporary
// name of its own, so two writers of one file never share a temporary file;
// the later rename wins.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace agent {

// Writes `bytes` to `target`. On failure throws Failure(internal); the
// previous content of `target` stays intact and no temporary file remains.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same, calling `before_rename` with the complete, closed temporary file
// just before it replaces `target` (to note the file's identity, say).
void write_file_atomically_before_rename(const std::filesystem::path& target, std::string_view bytes,
                                         const std::function<void(const std::filesystem::path& temporary)>& before_rename);

// The same through a temporary file of a fixed name (for documents whose
// temporary name is part of their format). Only one writer at a time may
// use a given temporary name; the caller serialises them.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& temporary);

// For writers that need a file name rather than bytes (libxlsxwriter, cairo):
// calls `write` with a fresh temporary path beside `target` whose name ends
// in `temp_suffix` (for example ".tmp.xlsx"), then renames it over `target`.
// If `write` throws, the temporary file is removed and the exception passes on.
void write_via_temporary(const std::filesystem::path& target, std::string_view temp_suffix,
                         const std::function<void(const std::filesystem::path&)>& write);

// Reads a whole file. Throws Failure(internal) when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace agent
