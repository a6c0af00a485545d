// EngineRegistry: the active analysis engine and the update status.
//
// One lock guards the engine object, its version and digest, the time of
// the last update check and the status shown by /api/health. The built-in
// engine is active from construction. The update check holds the lock for
// its whole run, so readers of the engine wait while an update is being
// installed. An analysis takes the engine and its version once at its start
// (active_engine, both under one lock) and keeps that instance to its end:
// the shared_ptr keeps it alive when another engine is made active
// meanwhile. Threads may share a registry.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/analyzer/engine.h"
#include "agent/core/json.h"

namespace agent::server {

// The active engine with its version and digest, read together.
struct ActiveEngine {
  std::shared_ptr<analyzer::AnalyzerEngine> engine;
  std::string version;
  std::string sha256;
};

class EngineRegistry {
 public:
  EngineRegistry();

  ActiveEngine active_engine() const;
  // The active engine (never null).
  std::shared_ptr<analyzer::AnalyzerEngine> get_analyzer_engine() const;
  // The active engine's version text ("3.1.0" for the built-in engine).
  std::string current_analyzer_version() const;
  std::string current_engine_sha256() const;

  // The update status object as stored.
  Json update_status() const;
  void set_update_status(Json status);

  // Makes an engine active with its version and digest (the built-in one
  // has an empty digest). A null engine is ignored.
  void set_active_engine(std::shared_ptr<analyzer::AnalyzerEngine> engine, std::string version, std::string sha256);

  // Seconds on the monotonic clock of the last successful update check; 0
  // when none succeeded yet.
  double last_update_check() const;
  void set_last_update_check(double seconds);

  // The monotonic clock the update check reads, in seconds. Tests may
  // replace it.
  using Clock = std::function<double()>;
  double now() const;
  void set_clock(Clock clock);

  // The lock itself, for the update check that must hold it throughout.
  std::recursive_mutex& lock() const { return lock_; }

 private:
  mutable std::recursive_mutex lock_;
  std::shared_ptr<analyzer::AnalyzerEngine> engine_;
  std::string version_;
  std::string sha256_;
  Json update_status_;
  double last_update_check_ = 0;
  Clock clock_;
};

}  // namespace agent::server
