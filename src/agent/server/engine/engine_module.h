// Analysis engines loaded from a library file at run time.
//
// A library in the form of engines/engine_abi.h becomes an AnalyzerEngine:
// its analyze receives the files and options as JSON texts and answers the
// result tables as JSON text, which the adapter parses back. Each load makes
// a fresh instance with tolvane_engine_create; the instance is destroyed with
// the last shared_ptr to it, the library itself stays loaded until the
// process ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/analyzer/engine.h"

namespace agent::server {

inline constexpr const char* ENGINE_FORMAT_MESSAGE = "분석 엔진 파일의 형식이 올바르지 않습니다.";
inline constexpr const char* ENGINE_CREATE_MESSAGE = "분석 엔진 모듈을 생성할 수 없습니다.";
inline constexpr const char* ENGINE_NO_ANALYZE_MESSAGE = "업데이트 파일에 analyze 함수가 없습니다.";

// The check of an engine file's bytes that runs nothing: a shared library of
// this platform and machine whose dynamic exports hold tolvane_engine_create
// and tolvane_engine_analyze. Throws Failure(input) with
// ENGINE_FORMAT_MESSAGE for anything else, or ENGINE_NO_ANALYZE_MESSAGE when
// only the analyze function is missing.
void check_engine_file_form(std::string_view bytes);

// Loads the engine library at `path` and creates an instance. Fails with
// Failure(input):
//   ENGINE_CREATE_MESSAGE      the library cannot be loaded, lacks one of the
//                              other functions, reports an interface version
//                              other than 1, or its create answers NULL
//                              without a message
//   the engine's own message   its create answers NULL with one
//   ENGINE_NO_ANALYZE_MESSAGE  it exports no tolvane_engine_analyze
std::shared_ptr<analyzer::AnalyzerEngine> load_engine_module(const std::filesystem::path& path);

}  // namespace agent::server
