// Libraries loaded at run time: dlopen on Linux, LoadLibraryW on Windows.
//
// A loaded library is never unloaded while the process runs: code of an
// engine may still be running on another thread, or hold memory or threads
// of its own, when the agent stops using it. Opening the same file twice
// gives the same library. Threads may open libraries and look up symbols at
// the same time.
#pragma once

#include <filesystem>
#include <string>

namespace agent::platform {

// The platform's extension of a loadable library: ".dll" on Windows, ".so"
// elsewhere.
const char* shared_library_extension();

class DynamicLibrary {
 public:
  // Loads `path` with all its symbols resolved at once, kept to itself (its
  // symbols are not offered to libraries loaded later). Throws
  // Failure(internal) whose message names the loader's reason when the file
  // cannot be loaded.
  static DynamicLibrary open(const std::filesystem::path& path);

  // The address of the exported symbol `name`, or nullptr when the library
  // exports none of that name.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace agent::platform
