#include "agent/platform/dynamic_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "agent/core/failure.h"

namespace agent::platform {

#ifdef _WIN32

const char* shared_library_extension() { return ".dll"; }

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& path) {
  // The wide form of the path: no detour through the system code page. The
  // libraries it needs are looked for in its own folder, the agent's folder
  // and the system folders only, never in the current folder or on PATH.
  HMODULE module = LoadLibraryExW(path.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    throw Failure(FailureKind::internal,
                  "라이브러리를 불러오지 못했습니다. (오류 " + std::to_string(GetLastError()) + ")");
  }
  return DynamicLibrary(module);
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

const char* shared_library_extension() { return ".so"; }

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw Failure(FailureKind::internal,
                  std::string("라이브러리를 불러오지 못했습니다. (") + (reason != nullptr ? reason : "unknown") + ")");
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

#endif

}  // namespace agent::platform
