// The single-instance rule: one agent per signed-in user.
//
// On Windows this is the named mutex "Local\TolvaneWeb3LocalAgent" (the "Local\"
// prefix keeps the name per logon session). Elsewhere an advisory lock
// (flock) on the file "local_agent.lock" in the engine root stands in: the
// engine root is per user, the kernel drops the lock when the process ends,
// so a crashed agent never blocks the next start.
#pragma once

#include <filesystem>

namespace agent::platform {

// True when this process may serve: no other agent of this user holds the
// guard (or the guard cannot be set up at all, in which case the agent runs
// unguarded). The guard is held until the process ends.
bool ensure_single_instance(const std::filesystem::path& engine_root);

}  // namespace agent::platform
