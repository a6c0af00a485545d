// The built-in analyzer as a loadable engine: the C interface of
// engine_abi.h over BuiltinAnalyzerEngine, built from the same sources as the
// engine inside the agent.
//
// Every failure, a C++ exception of any kind included, is caught here and
// handed back through `error`; nothing unwinds into the caller.
#include "engines/engine_abi.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "agent/analyzer/builtin_engine.h"
#include "agent/core/json.h"

namespace {

// A malloc'ed copy of `text`, or NULL when memory runs out.
char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void set_error(char** error, const std::string& message) {
  if (error != nullptr) *error = copy_text(message);
}

void set_current_error(char** error) {
  try {
    throw;
  } catch (const std::exception& failure) {
    set_error(error, failure.what());
  } catch (...) {
    set_error(error, "분석 엔진에서 알 수 없는 오류가 발생했습니다.");
  }
}

}  // namespace

extern "C" {

TOLVANE_ENGINE_EXPORT int tolvane_engine_abi_version(void) { return TOLVANE_ENGINE_ABI_VERSION; }

TOLVANE_ENGINE_EXPORT void* tolvane_engine_create(char** error) {
  if (error != nullptr) *error = nullptr;
  try {
    return new agent::analyzer::BuiltinAnalyzerEngine();
  } catch (...) {
    set_current_error(error);
    return nullptr;
  }
}

TOLVANE_ENGINE_EXPORT char* tolvane_engine_analyze(void* engine, const char* files_json, const char* options_json,
                                                   tolvane_engine_progress progress, void* context, char** error) {
  if (error != nullptr) *error = nullptr;
  try {
    if (engine == nullptr || files_json == nullptr) throw std::invalid_argument("분석 엔진 호출 인자가 없습니다.");
    const auto* analyzer = static_cast<const agent::analyzer::BuiltinAnalyzerEngine*>(engine);
    const agent::analyzer::AnalysisFiles files =
        agent::analyzer::analysis_files_from_json(agent::parse_json(files_json));
    const agent::Json options =
        options_json == nullptr ? agent::Json::object() : agent::parse_json_object_or_empty(options_json);
    agent::analyzer::AnalysisProgress report;
    if (progress != nullptr) {
      report = [progress, context](int64_t current, int64_t total, const std::string& message) {
        progress(context, current, total, message.c_str());
      };
    }
    const agent::Json tables = analyzer->analyze(files, options, report);
    char* text = copy_text(agent::dump_compact_json(tables));
    if (text == nullptr) throw std::bad_alloc();
    return text;
  } catch (...) {
    set_current_error(error);
    return nullptr;
  }
}

TOLVANE_ENGINE_EXPORT void tolvane_engine_free(char* text) { std::free(text); }

TOLVANE_ENGINE_EXPORT void tolvane_engine_destroy(void* engine) {
  delete static_cast<agent::analyzer::BuiltinAnalyzerEngine*>(engine);
}

}  // extern "C"
