// The engine libraries the build makes: the built-in analyzer as a loadable
// engine, and the small test engines of tests/engines/test_engine.c.
#pragma once

#include <filesystem>
#include <string>

#include "agent/platform/dynamic_library.h"

namespace agent::testing {

// build/engines/analyzer_engine.so (.dll on Windows).
inline std::filesystem::path analyzer_engine_library() {
  return std::filesystem::path(AGENT_BINARY_DIR) / "engines" /
         (std::string("analyzer_engine") + platform::shared_library_extension());
}

// build/test_engines/engine_<variant>.so: "without_analyze", "create_fails",
// "abi_version_2" or "fixed_tables".
inline std::filesystem::path test_engine_library(const std::string& variant) {
  return std::filesystem::path(AGENT_BINARY_DIR) / "test_engines" /
         ("engine_" + variant + platform::shared_library_extension());
}

}  // namespace agent::testing
