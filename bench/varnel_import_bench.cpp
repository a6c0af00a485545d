// varnel_import_bench: a Varnel roster import and its matching.
//
// A centre school sends one roster for all the schools it serves; a school
// imports it and gets its own students linked to the catalog and to its
// student list. The benchmark writes a roster of ROWS rows for SCHOOLS
// schools (a title row above the header) and a catalog of COURSES courses,
// then times
//   - the limit that cannot be beaten: reading the workbook into cell grids
//     (open_varnel_workbook), which the import starts with,
//   - the import's work on one school: parse_varnel_roster, then
//     match_varnel_registrations against the catalog, then
//     match_varnel_students_by_name against the school's students,
// and prints both times and their ratio. Goal: the import within 2 times the
// reading. Each time is the best of RUNS runs after one warm-up run.
//
// usage: varnel_import_bench [ROWS=2000] [SCHOOLS=20] [COURSES=300] [RUNS=7]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/atomic_file.h"
#include "agent/platform/scratch_folder.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/varnel/catalog.h"
#include "agent/varnel/roster.h"
#include "agent/varnel/students.h"
#include "agent/varnel/workbook.h"

#include "best_time.h"

namespace {

using agent::Json;

std::string school_name(int school) { return "인천 제" + std::to_string(school + 1) + "고등학교"; }
std::string center_name(int course) { return "중심" + std::to_string(course % 12 + 1) + "고"; }
std::string course_name(int course) { return "공동 과목 " + std::to_string(course + 1) + "Ⅰ"; }
std::string student_name(int index) {
  const char* family[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
  const char* given[] = {"하늘", "바다", "가람", "나래", "다온", "라온", "마루", "보람", "새봄", "아라"};
  return std::string(family[index % 10]) + given[index / 10 % 10] + std::to_string(index / 100);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int schools = argc > 2 ? std::atoi(argv[2]) : 20;
  const int courses = argc > 3 ? std::atoi(argv[3]) : 300;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 7;

  agent::ScratchFolder folder("varnel-bench-");
  std::vector<std::vector<Json>> sheet = {
      {"2025학년도 1학기 공동교육과정 수강생 명단"},
      {"재적교", "운영교", "운영유형", "강좌명", "학년", "학급", "출석번호", "성명"}};
  Json students = Json::array();
  for (int i = 0; i < rows; ++i) {
    const int school = i % schools;
    const int student = i / schools;  // within its school
    const int course = (i * 7) % courses;
    sheet.push_back({school_name(school), center_name(course), "공동교육과정", course_name(course), 2,
                     1 + student / 30 % 12, 1 + student % 30, student_name(student)});
    if (school == 0) {
      students.push_back({{"student_id", std::to_string(20100 + student)}, {"name", student_name(student)},
                          {"admission_year", "2024"}, {"project_id", "p"}});
    }
  }
  const auto path = folder / "roster.xlsx";
  agent::platform::write_xlsx_workbook(path, {{"명단", sheet}});
  const std::string bytes = agent::read_file_bytes(path);
  Json catalog = {{"version", "v1"}, {"courses", Json::array()}};
  for (int course = 0; course < courses; ++course) {
    catalog["courses"].push_back({{"school_name", center_name(course)}, {"course_type", "공동교육과정"},
                                  {"course_name", course_name(course)}, {"credits", 2 + course % 3},
                                  {"subject_group", "수학"}, {"status", course % 10 == 0 ? "폐강" : "개설"}});
  }

  size_t registrations = 0, linked = 0;
  const double reading = bench::best_seconds(runs, [&] { (void)agent::varnel::open_varnel_workbook(bytes, ""); });
  const double importing = bench::best_seconds(runs, [&] {
    Json roster = agent::varnel::parse_varnel_roster(bytes, "", "명단.xlsx", school_name(0));
    Json matched = agent::varnel::match_varnel_registrations(std::move(roster["registrations"]), catalog);
    Json by_name = agent::varnel::match_varnel_students_by_name(std::move(matched["records"]), students);
    registrations = by_name["records"].size() + by_name["ambiguities"].size() + by_name["unmatched"].size();
    linked = by_name["records"].size();
  });
  std::printf("roster of %d rows, %d schools, catalog of %d courses; %zu registrations of one school, %zu linked\n",
              rows, schools, courses, registrations, linked);
  std::printf("  reading the workbook (limit):      %8.2f ms\n", reading * 1000);
  std::printf("  import and matching of one school: %8.2f ms  (%.2fx the reading; goal at most 2x)\n",
              importing * 1000, importing / reading);
  return 0;
}
