/* The C interface of a loadable analysis engine.
 *
 * An analysis engine that the agent installs at run time is a shared library
 * (.so on Linux, .dll on Windows) exporting exactly the five functions below.
 * The central web service publishes engines in this form, and the agent's
 * build makes its own analyzer into one (build/engines/analyzer_engine.so),
 * from the same sources as the engine built into the agent.
 *
 * Texts cross the interface as NUL-terminated UTF-8. Every text the engine
 * hands out, results and error messages alike, is malloc'ed by the engine and
 * released by the agent through tolvane_engine_free, so that an engine built
 * against another C runtime frees its own memory.
 *
 * Nothing may escape these functions: an engine catches every failure of its
 * own (C++ exceptions included) and reports it through `error`. The agent
 * never unloads an engine library while it runs.
 */
#ifndef TOLVANE_ENGINE_ABI_H
#define TOLVANE_ENGINE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TOLVANE_ENGINE_EXPORT __declspec(dllexport)
#else
#define TOLVANE_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

/* The version of this interface; tolvane_engine_abi_version answers it. */
#define TOLVANE_ENGINE_ABI_VERSION 1

/* Called by analyze on its own thread before each student with (students
 * done, students to analyse, a Korean line) and once at the end with (total,
 * total, ...). `context` is the value the agent passed to analyze. */
typedef void (*tolvane_engine_progress)(void* context, int64_t current, int64_t total, const char* message);

/* Returns TOLVANE_ENGINE_ABI_VERSION (1). */
TOLVANE_ENGINE_EXPORT int tolvane_engine_abi_version(void);

/* A new, independent engine instance, or NULL with *error set to a malloc'ed
 * UTF-8 message (when `error` is not NULL). */
TOLVANE_ENGINE_EXPORT void* tolvane_engine_create(char** error);

/* Analyses the students of `files_json` and returns the five result tables as
 * JSON text: an object with "확인필요학생", "위계오류", "전체결과", "추천과목상세" and
 * "미매칭자료", each an array of row objects. On failure returns NULL with
 * *error set to a malloc'ed Korean message.
 *
 *   files_json    {"roster", "completed" (array), "applied", "recommendation",
 *                 "curricula", "hierarchy", "varnel", "ai_cache"}: paths as
 *                 UTF-8 texts, absent ones null
 *   options_json  {"ai_settings", "target_grade", "graduation_credits",
 *                 "analysis_mode", "student_ids"}, every key optional
 *   progress      may be NULL
 *
 * Threads may call analyze on one instance at the same time. */
TOLVANE_ENGINE_EXPORT char* tolvane_engine_analyze(void* engine, const char* files_json, const char* options_json,
                                                   void (*progress)(void* context, int64_t current, int64_t total,
                                                                    const char* message),
                                                   void* context, char** error);

/* Releases a text returned by tolvane_engine_analyze or set in `error`.
 * NULL is ignored. */
TOLVANE_ENGINE_EXPORT void tolvane_engine_free(char* text);

/* Ends an instance made by tolvane_engine_create; no analyze may be running
 * on it. */
TOLVANE_ENGINE_EXPORT void tolvane_engine_destroy(void* engine);

/* The types of the five functions, for a loader that looks them up. */
typedef int (*tolvane_engine_abi_version_fn)(void);
typedef void* (*tolvane_engine_create_fn)(char** error);
typedef char* (*tolvane_engine_analyze_fn)(void* engine, const char* files_json, const char* options_json,
                                           tolvane_engine_progress progress, void* context, char** error);
typedef void (*tolvane_engine_free_fn)(char* text);
typedef void (*tolvane_engine_destroy_fn)(void* engine);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_ENGINE_ABI_H */
