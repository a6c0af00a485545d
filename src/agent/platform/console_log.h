// Where the agent's console lines go when it has no console.
//
// The Windows build is a program without a console window (it starts at sign-in and must not
// show a black window all day). Started so, it has nowhere to print: its lines then go to
// <log folder>/local_agent.log, and once that file passes LOG_FILE_LIMIT bytes it becomes
// local_agent.log.1 (replacing the older one) and a new file begins; the size is checked at
// start and every few minutes. Started from a console, a script or a test that reads its output,
// the lines go there as before. On Linux nothing changes.
#pragma once

#include <cstdint>
#include <filesystem>

namespace agent::platform {

inline constexpr std::uintmax_t LOG_FILE_LIMIT = 1024 * 1024;

// Sends standard output and standard error to the log file when the process has neither a
// console nor redirected output. Call once, early in main().
void keep_console_lines_in_log(const std::filesystem::path& log_folder);

// Renames `log_file` to "<log_file>.1" (replacing it) when it is larger than `limit` bytes;
// true when it did. The log file helper above and its tests use it.
bool rotate_log_file(const std::filesystem::path& log_file, std::uintmax_t limit);

}  // namespace agent::platform
