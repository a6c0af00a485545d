// EngineRegistry: the active analysis engine and the update status.
//
// One lock guards the engine, its version and digest, the time of the last
// update check and the status shown by /api/health. The update check holds
// the lock for its whole run, so readers of the version wait while an
// update is being installed. Threads may share a registry.
#pragma once

#include <mutex>
#include <string>

#include "agent/core/json.h"

namespace agent::server {

class EngineRegistry {
 public:
  EngineRegistry();

  // The active engine's version text ("3.1.0" for the built-in engine).
  std::string current_analyzer_version() const;
  std::string current_engine_sha256() const;

  // The update status object as stored.
  Json update_status() const;
  void set_update_status(Json status);

  // Makes an engine active (the built-in one has an empty digest).
  void set_active_engine(std::string version, std::string sha256);

  // The lock itself, for the update check that must hold it throughout.
  std::recursive_mutex& lock() const { return lock_; }

 private:
  mutable std::recursive_mutex lock_;
  std::string version_;
  std::string sha256_;
  Json update_status_;
};

}  // namespace agent::server
