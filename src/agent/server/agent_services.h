// AgentServices: the service-wide objects every endpoint works with,
// created once at start-up and living until the process ends.
#pragma once

#include <filesystem>
#include <optional>

#include "agent/analyzer/validation/validation_memo.h"
#include "agent/project_store/project_store.h"
#include "agent/server/agent_settings.h"
#include "agent/server/analysis_progress.h"
#include "agent/server/engine/engine_registry.h"
#include "agent/varnel/records.h"

namespace agent::server {

struct AgentServices {
  AgentSettings settings;
  ProjectStore store;
  std::filesystem::path varnel_dir;         // <data root>/varnel
  std::filesystem::path varnel_path;        // <data root>/varnel/records.json
  varnel::VarnelRecordsFile varnel_records;  // the records file at varnel_path, with its lock
  std::filesystem::path engine_dir;         // <engine root>/engines
  std::filesystem::path engine_state_path;  // <engine root>/engines/engine_state.json
  EngineRegistry engine;
  AnalysisProgress analysis_progress;
  analyzer::ValidationMemo validation_memo;  // the last validation of each edited project's steps

  AgentServices(AgentSettings settings, std::optional<std::filesystem::path> data_root,
                std::filesystem::path engine_root);
};

// The engine root: <LOCALAPPDATA>/TolvaneWeb3, or <home>/TolvaneWeb3 when
// LOCALAPPDATA is not set.
std::filesystem::path default_engine_root();

}  // namespace agent::server
