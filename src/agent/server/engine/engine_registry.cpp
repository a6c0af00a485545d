#include "agent/server/engine/engine_registry.h"

#include <chrono>

#include "agent/analyzer/builtin_engine.h"
#include "agent/server/agent_settings.h"

namespace agent::server {

EngineRegistry::EngineRegistry()
    : engine_(analyzer::builtin_analyzer_engine()),
      version_(ANALYZER_VERSION),
      update_status_({{"updated", false}, {"message", "아직 업데이트를 확인하지 않았습니다."}}),
      clock_([] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

ActiveEngine EngineRegistry::active_engine() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return {engine_, version_, sha256_};
}

std::shared_ptr<analyzer::AnalyzerEngine> EngineRegistry::get_analyzer_engine() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return engine_;
}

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

void EngineRegistry::set_active_engine(std::shared_ptr<analyzer::AnalyzerEngine> engine, std::string version,
                                       std::string sha256) {
  if (!engine) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  engine_ = std::move(engine);
  version_ = std::move(version);
  sha256_ = std::move(sha256);
}

double EngineRegistry::last_update_check() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return last_update_check_;
}

void EngineRegistry::set_last_update_check(double seconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  last_update_check_ = seconds;
}

double EngineRegistry::now() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return clock_();
}

void EngineRegistry::set_clock(Clock clock) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  clock_ = std::move(clock);
}

}  // namespace agent::server
