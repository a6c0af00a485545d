// Career recommendation look-ups of a school year against a scan of the
// whole database per student.
//
// An analysis asks for every student's recommendation rows. The obvious form
// compares the comparison forms of every database row with the wish, once
// per student; the RecommendationIndex computes those forms once and then
// reads the wished department's rows only. The benchmark builds a synthetic
// database (universities × departments × courses, with common rows), asks
// for the wishes of `students` students through the index, and through the
// per-call scan for a sample of them, and prints time per student of both,
// the index's build time and the ratio. It also ranks AI candidates for
// distinct wishes that match nothing (the cost of one AI request besides the
// request itself), and looks the wishes up once more in a run whose AI
// proxy has already failed (no ranking then). Goal: look-ups at least 100 times faster than the scan,
// and a whole school year's look-ups well under the time of reading its
// workbooks.
//
// Usage: recommendations_bench [students=5000] [universities=100] [departments=40]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/analyzer/recommendations/recommendations.h"

namespace {

using agent::Json;
using namespace agent::analyzer;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

const char* kCourses[] = {"미적분Ⅱ", "기하", "확률과 통계", "물리학", "화학", "생명과학", "정보", "경제"};

}  // namespace

int main(int argc, char** argv) {
  const int students = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int universities = argc > 2 ? std::atoi(argv[2]) : 100;
  const int departments = argc > 3 ? std::atoi(argv[3]) : 40;

  std::vector<std::vector<std::string>> rows;
  for (int d = 0; d < departments; ++d) {
    const std::string department = "학과 " + std::to_string(d);
    for (int c = 0; c < 3; ++c) rows.push_back({"공통", department, kCourses[(d + c) % 8], "", "", "", "", ""});
    for (int u = 0; u < universities; ++u) {
      for (int c = 0; c < 6; ++c) {
        rows.push_back({"대학교 " + std::to_string(u), department, kCourses[(u + d + c) % 8], "진로", "3",
                        c == 0 ? "학과별 권장" : "", "", ""});
      }
    }
  }
  const HeaderTable table({"대학명", "학과명", "추천과목", "구분", "권장수강학년", "자료구분", "원문", "비고"},
                          std::move(rows));
  auto wish = [&](int s) {
    // Every tenth student wishes a department the database does not know.
    return std::pair<std::string, std::string>{
        "대학교" + std::to_string((s * 7) % (universities + 5)),
        s % 10 == 9 ? "희망학과" + std::to_string(s % 50) : "학과" + std::to_string((s * 3) % departments)};
  };

  const auto built = Clock::now();
  const RecommendationIndex index(table);
  const auto indexed = Clock::now();
  size_t found_rows = 0;
  for (int s = 0; s < students; ++s) {
    const auto [university, department] = wish(s);
    found_rows += get_recommendations_for_student(index, university, department, Json(), nullptr).rows.row_count();
  }
  const auto looked_up = Clock::now();

  const int sampled = students < 50 ? students : 50;
  size_t scan_rows = 0;
  for (int s = 0; s < sampled; ++s) {
    const auto [university, department] = wish(s);
    scan_rows += get_recommendations_for_student(table, university, department, Json(), nullptr).rows.row_count();
  }
  const auto scanned = Clock::now();

  const std::vector<CandidateEntry> entries = distinct_candidate_entries(table);
  const auto listed = Clock::now();
  size_t offered = 0;
  for (int w = 0; w < 50; ++w) {
    offered += build_ai_candidate_pairs(entries, "한국 대학교", "희망학과" + std::to_string(w)).size();
  }
  const auto ranked = Clock::now();

  // A run whose AI proxy has failed: every unmatched wish fails at once
  // with the circuit's message, without ranking the database for nothing.
  const Json ai_settings = {{"enabled", true}, {"proxy_url", "https://ai.invalid/proxy"}, {"access_token", "t"}};
  AiRunCircuit circuit;
  circuit.record_failure("bench: the proxy failed");
  Json cache = Json::object();
  const auto failing = Clock::now();
  size_t unmatched = 0;
  for (int s = 0; s < students; ++s) {
    const auto [university, department] = wish(s);
    unmatched += get_recommendations_for_student(index, university, department, ai_settings, &cache, &circuit)
                     .match_basis == "미매칭";
  }
  const auto failed = Clock::now();

  const double index_per_student_us = milliseconds(indexed, looked_up) * 1000.0 / students;
  const double scan_per_student_us = milliseconds(looked_up, scanned) * 1000.0 / sampled;
  std::printf("database: %zu rows, %zu distinct university/department entries\n", table.row_count(), entries.size());
  std::printf("index build: %.1f ms\n", milliseconds(built, indexed));
  std::printf("index look-ups: %d students in %.1f ms, %.2f us per student (%zu rows)\n", students,
              milliseconds(indexed, looked_up), index_per_student_us, found_rows);
  std::printf("peer, scan per call: %.1f us per student (sample of %d, %zu rows)\n", scan_per_student_us, sampled,
              scan_rows);
  std::printf("ratio scan / index: %.0f (goal: at least 100)\n", scan_per_student_us / index_per_student_us);
  std::printf("index build + look-ups vs. scanning for every student: %.1f ms vs. %.0f ms\n",
              milliseconds(built, looked_up), scan_per_student_us * students / 1000.0);
  std::printf("AI candidate ranking: %.2f ms per unmatched wish over %zu entries (%zu offered in all)\n",
              milliseconds(listed, ranked) / 50, entries.size(), offered);
  std::printf("after a failed AI request: %d students (%zu unmatched) in %.1f ms; ranking each unmatched wish "
              "again would add %.0f ms\n",
              students, unmatched, milliseconds(failing, failed), milliseconds(listed, ranked) / 50 * unmatched);
  return 0;
}
