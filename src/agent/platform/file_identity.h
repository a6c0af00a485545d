// FileIdentity: what tells one version of a file from another without
// reading it.
//
// A file replaced by a rename gets a new identity even when its size and
// time stamp happen to match the old one, because the file itself (its inode,
// or its file index on Windows) is another. Caches of parsed documents check
// it before every use, so that a document changed outside the agent (a
// restore, an editor, another program) is always read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace agent::platform {

struct FileIdentity {
  uint64_t device = 0;   // the file system (volume serial number on Windows)
  uint64_t file = 0;     // the file on it (inode, or file index)
  uint64_t size = 0;
  int64_t modified = 0;  // last write time, in the system's finest unit

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, or nullopt when it cannot be had (no
// such file, no access). Follows symbolic links.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace agent::platform
