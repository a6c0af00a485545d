#include "agent/server/engine_registry.h"

#include "agent/server/agent_settings.h"

namespace agent::server {

EngineRegistry::EngineRegistry()
    : version_(ANALYZER_VERSION),
      update_status_({{"updated", false}, {"message", "아직 업데이트를 확인하지 않았습니다."}}) {}

std::string EngineRegistry::current_analyzer_version() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return version_;
}

std::string EngineRegistry::current_engine_sha256() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return sha256_;
}

Json EngineRegistry::update_status() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return update_status_;
}

void EngineRegistry::set_update_status(Json status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  update_status_ = std::move(status);
}

void EngineRegistry::set_active_engine(std::string version, std::string sha256) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  version_ = std::move(version);
  sha256_ = std::move(sha256);
}

}  // namespace agent::server
