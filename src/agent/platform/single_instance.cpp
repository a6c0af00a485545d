#include "agent/platform/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <system_error>

namespace agent::platform {

#ifdef _WIN32

bool ensure_single_instance(const std::filesystem::path&) {
  // Held in a process-wide handle that is never closed.
  static HANDLE mutex = nullptr;
  mutex = CreateMutexW(nullptr, FALSE, L"Local\\TolvaneWeb3LocalAgent");
  if (mutex == nullptr) return true;
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

#else

bool ensure_single_instance(const std::filesystem::path& engine_root) {
  std::error_code error;
  std::filesystem::create_directories(engine_root, error);
  const std::string lock_path = (engine_root / "local_agent.lock").string();
  // The descriptor stays open (and the lock held) for the life of the process.
  static int descriptor = -1;
  descriptor = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return true;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}

#endif

}  // namespace agent::platform
