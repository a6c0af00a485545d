/* Small engines for the tests of engine loading and installation, one source
 * built into several libraries by CMake (tests/engines/CMakeLists.txt):
 *
 *   engine_without_analyze  exports everything but tolvane_engine_analyze
 *   engine_create_fails     tolvane_engine_create answers NULL with a message
 *   engine_abi_version_2    reports an interface version other than 1
 *   engine_fixed_tables     answers fixed tables after two progress calls, or
 *                           fails with a message when the roster path is
 *                           "fail"
 */
#include <stdlib.h>
#include <string.h>

#include "engines/engine_abi.h"

static char* copy_text(const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = (char*)malloc(length);
  if (copy != NULL) memcpy(copy, text, length);
  return copy;
}

static int instance_marker;

TOLVANE_ENGINE_EXPORT int tolvane_engine_abi_version(void) {
#ifdef TEST_ENGINE_ABI_VERSION
  return TEST_ENGINE_ABI_VERSION;
#else
  return TOLVANE_ENGINE_ABI_VERSION;
#endif
}

TOLVANE_ENGINE_EXPORT void* tolvane_engine_create(char** error) {
#ifdef TEST_ENGINE_CREATE_FAILS
  if (error != NULL) *error = copy_text("테스트 엔진을 준비하지 못했습니다.");
  return NULL;
#else
  if (error != NULL) *error = NULL;
  return &instance_marker;
#endif
}

#ifndef TEST_ENGINE_NO_ANALYZE
TOLVANE_ENGINE_EXPORT char* tolvane_engine_analyze(void* engine, const char* files_json, const char* options_json,
                                                   tolvane_engine_progress progress, void* context, char** error) {
  (void)engine;
  (void)options_json;
  if (strstr(files_json, "\"roster\":\"fail\"") != NULL) {
    if (error != NULL) *error = copy_text("테스트 엔진이 분석을 거절했습니다.");
    return NULL;
  }
  if (progress != NULL) {
    progress(context, 0, 2, "첫 학생 분석 중...");
    progress(context, 2, 2, "");
  }
  return copy_text("{\"확인필요학생\":[],\"위계오류\":[],\"전체결과\":[{\"학번\":\"10101\",\"판정\":\"정상\"}],"
                   "\"추천과목상세\":[],\"미매칭자료\":[]}");
}
#endif

TOLVANE_ENGINE_EXPORT void tolvane_engine_free(char* text) { free(text); }

TOLVANE_ENGINE_EXPORT void tolvane_engine_destroy(void* engine) { (void)engine; }
