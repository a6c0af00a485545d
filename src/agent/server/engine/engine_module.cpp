#include "agent/server/engine/engine_module.h"

#include <exception>
#include <optional>

#include "agent/core/failure.h"
#include "agent/platform/dynamic_library.h"
#include "agent/platform/library_format.h"
#include "engines/engine_abi.h"

namespace agent::server {
namespace {

struct EngineFunctions {
  tolvane_engine_analyze_fn analyze = nullptr;
  tolvane_engine_free_fn free_text = nullptr;
  tolvane_engine_destroy_fn destroy = nullptr;
};

// A text the engine handed out, released through the engine's own free.
std::string take_text(const EngineFunctions& functions, char* text) {
  if (text == nullptr) return "";
  std::string copy(text);
  functions.free_text(text);
  return copy;
}

// The engine calls back on the analysing thread; a failure of the agent's
// own progress hook must not unwind through the engine's C frames, so it is
// kept and raised again once analyze has returned.
struct ProgressRelay {
  const analyzer::AnalysisProgress* progress = nullptr;
  std::exception_ptr failure;

  static void call(void* context, int64_t current, int64_t total, const char* message) {
    auto* relay = static_cast<ProgressRelay*>(context);
    if (relay->failure) return;
    try {
      (*relay->progress)(current, total, message != nullptr ? message : "");
    } catch (...) {
      relay->failure = std::current_exception();
    }
  }
};

class LoadedEngine final : public analyzer::AnalyzerEngine {
 public:
  LoadedEngine(EngineFunctions functions, void* instance) : functions_(functions), instance_(instance) {}
  ~LoadedEngine() override { functions_.destroy(instance_); }
  LoadedEngine(const LoadedEngine&) = delete;
  LoadedEngine& operator=(const LoadedEngine&) = delete;

  Json analyze(const analyzer::AnalysisFiles& files, const Json& options,
               const analyzer::AnalysisProgress& progress) const override {
    const std::string files_json = dump_compact_json(analyzer::analysis_files_to_json(files));
    const std::string options_json = dump_compact_json(options);
    ProgressRelay relay;
    relay.progress = &progress;
    char* error = nullptr;
    char* tables = functions_.analyze(instance_, files_json.c_str(), options_json.c_str(),
                                      progress ? &ProgressRelay::call : nullptr, &relay, &error);
    const std::string message = take_text(functions_, error);
    if (relay.failure) {
      take_text(functions_, tables);
      std::rethrow_exception(relay.failure);
    }
    if (tables == nullptr) {
      throw Failure(FailureKind::input, message.empty() ? "분석 엔진이 결과를 만들지 못했습니다." : message);
    }
    Json result = parse_json(take_text(functions_, tables));
    if (!result.is_object()) throw Failure(FailureKind::input, "분석 엔진의 결과 형식이 올바르지 않습니다.");
    return result;
  }

 private:
  EngineFunctions functions_;
  void* instance_;
};

}  // namespace

void check_engine_file_form(std::string_view bytes) {
  const auto exports = platform::native_library_exports(bytes);
  if (!exports || exports->count("tolvane_engine_create") == 0) throw Failure(ENGINE_FORMAT_MESSAGE);
  if (exports->count("tolvane_engine_analyze") == 0) throw Failure(ENGINE_NO_ANALYZE_MESSAGE);
}

std::shared_ptr<analyzer::AnalyzerEngine> load_engine_module(const std::filesystem::path& path) {
  std::optional<platform::DynamicLibrary> library;
  try {
    library.emplace(platform::DynamicLibrary::open(path));
  } catch (const Failure&) {
    throw Failure(ENGINE_CREATE_MESSAGE);
  }
  auto abi_version = reinterpret_cast<tolvane_engine_abi_version_fn>(library->symbol("tolvane_engine_abi_version"));
  auto create = reinterpret_cast<tolvane_engine_create_fn>(library->symbol("tolvane_engine_create"));
  EngineFunctions functions;
  functions.analyze = reinterpret_cast<tolvane_engine_analyze_fn>(library->symbol("tolvane_engine_analyze"));
  functions.free_text = reinterpret_cast<tolvane_engine_free_fn>(library->symbol("tolvane_engine_free"));
  functions.destroy = reinterpret_cast<tolvane_engine_destroy_fn>(library->symbol("tolvane_engine_destroy"));
  if (abi_version == nullptr || create == nullptr || functions.free_text == nullptr || functions.destroy == nullptr ||
      abi_version() != TOLVANE_ENGINE_ABI_VERSION) {
    throw Failure(ENGINE_CREATE_MESSAGE);
  }
  if (functions.analyze == nullptr) throw Failure(ENGINE_NO_ANALYZE_MESSAGE);
  char* error = nullptr;
  void* instance = create(&error);
  const std::string message = take_text(functions, error);
  if (instance == nullptr) throw Failure(message.empty() ? ENGINE_CREATE_MESSAGE : message);
  return std::make_shared<LoadedEngine>(functions, instance);
}

}  // namespace agent::server
