#include "agent/server/agent_services.h"

#include <system_error>

#include "agent/core/failure.h"
#include "agent/platform/user_folders.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"
#include "agent/server/engine/engine_update.h"

namespace fs = std::filesystem;

namespace agent::server {
namespace {

void create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw Failure(FailureKind::internal, "폴더를 만들지 못했습니다: " + utf8_of(folder) + " (" + platform::error_text(error) + ")");
  }
}

}  // namespace

fs::path default_engine_root() {
  auto local = platform::environment_value("LOCALAPPDATA");
  const fs::path base = (local && !local->empty()) ? path_from_utf8(*local) : platform::home_folder();
  return base / "TolvaneWeb3";
}

// The order of construction is the start-up order: store (and its projects
// folder), the Varnel folder, the engine folder, the built-in engine as the
// active one, then the engine installed earlier, when it still loads.
AgentServices::AgentServices(AgentSettings settings_in, std::optional<fs::path> data_root, fs::path engine_root)
    : settings(std::move(settings_in)),
      store(std::move(data_root)),
      varnel_dir(store.root() / varnel::VARNEL_LOCAL_DIR),
      varnel_path(varnel_dir / varnel::VARNEL_RECORDS_FILE),
      varnel_records(varnel_path) {
  create_folder(varnel_dir);
  engine_dir = engine_root / "engines";
  engine_state_path = engine_dir / "engine_state.json";
  create_folder(engine_dir);
  load_saved_analyzer(*this);
}

}  // namespace agent::server
