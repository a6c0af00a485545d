// The normalised workbooks an analysis reads, written from the editable
// records (never from the uploaded course files).
#include <optional>
#include <set>
#include <system_error>

#include "agent/platform/atomic_file.h"
#include "agent/platform/digest.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/file_identity.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/project_store/project_store.h"
#include "agent/core/utf8_paths.h"
#include "agent/schema/project_state.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

// A record's courses: an array, or a single text counting as one course.
Json course_list(const Json& record) {
  Json courses = json_first_member(record, {"courses", "이수과목"});
  if (courses.is_array()) return courses;
  // Null gives an empty list, so such a record yields no rows rather than one blank course.
  if (courses.is_null()) return Json::array();
  return Json::array({courses});
}

// A value without a text form becomes an empty cell.
Json text_cell(const Json& value) { return value_text_form(value).value_or(""); }

// What a workbook's content follows from: its sheet name and rows.
std::string rows_digest(const std::string& sheet_name, const std::vector<std::vector<Json>>& rows) {
  std::string text = sheet_name;
  for (const auto& row : rows) {
    // The row mark goes before each row and the cell mark after each cell, so {a, b} in one row
    // and a, b in two rows give different digests. JSON escapes control characters, so cell text
    // cannot imitate either mark.
    text += '\x1e';
    for (const Json& cell : row) {
      // JSON text keeps the type apart: the number 1 and the text "1" change the digest, as they
      // would change the workbook.
      text += dump_compact_json(cell);
      text += '\x1f';
    }
  }
  return sha256_hex(text);
}

void write_workbook(const fs::path& target, const std::string& sheet_name, std::vector<std::vector<Json>> rows) {
  // The callback moves the rows away, so it can fill only one file per call.
  write_via_temporary(target, ".tmp.xlsx", [&](const fs::path& temporary) {
    platform::write_xlsx_workbook(temporary, {platform::XlsxSheet{sheet_name, std::move(rows)}});
  });
}

// Rows of 학번, 이름, 과목명, one per course of each record.
std::vector<std::vector<Json>> course_rows(const Json& records, bool trim_identity) {
  std::vector<std::vector<Json>> rows = {{"학번", "이름", "과목명"}};
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const Json id = json_first_member(record, {"student_id", "학번"});
    const Json name = json_first_member(record, {"name", "이름"});
    // Both identity cells use display_text when the flag is set, as build_inputs asks for the
    // completed grades, and text_cell otherwise, as it asks for the applied courses.
    const Json id_cell = trim_identity ? Json(display_text(id)) : text_cell(id);
    const Json name_cell = trim_identity ? Json(display_text(name)) : text_cell(name);
    for (const Json& course : course_list(record)) {
      std::string course_name = display_text(course);
      // Courses with an empty display text are dropped, so a record of three courses with one
      // blank gives two rows, both repeating the same student number and name.
      if (course_name.empty()) continue;
      rows.push_back({id_cell, name_cell, course_name});
    }
  }
  return rows;
}

// Rows of the standard roster workbook, one per editable student record.
std::vector<std::vector<Json>> student_rows(const Json& state) {
  static const Json no_records = Json::object();
  // The static empty object gives the reference something lasting to bind to when the state has no
  // editable object; the sheet is then the header alone.
  const Json& editable = state.contains(schema::state_key::EDITABLE_DATA) && state[schema::state_key::EDITABLE_DATA].is_object()
                             ? state[schema::state_key::EDITABLE_DATA]
                             : no_records;
  std::vector<std::vector<Json>> student_rows = {
      {"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"}};
  for (const Json& student : json_array_member(editable, "students")) {
    if (!student.is_object()) continue;
    // Keeps the JSON type, so a year stored as the number 2024 stays a number; a missing or null
    // value becomes an empty text cell.
    auto stored = [&](const char* key) -> Json {
      auto it = student.find(key);
      return (it == student.end() || it->is_null()) ? Json("") : *it;
    };
    auto text = [&](const char* key) -> Json {
      auto it = student.find(key);
      return it == student.end() ? Json("") : text_cell(*it);
    };
    // The order must match the seven header cells above, as nothing else ties a value to its
    // column.
    student_rows.push_back({text("student_id"), text("name"), stored("admission_year"), stored("current_grade"),
                            text("career"), text("university"), text("major")});
  }
  return student_rows;
}

}  // namespace

bool completed_records_hold_courses(const Json& records) {
  if (!records.is_array()) return false;
  for (const Json& record : records) {
    for (const Json& course : course_list(record)) {
      // The same blank test as in course_rows, so a list of nothing but blank names counts as
      // holding no courses.
      if (!display_text(course).empty()) return true;
    }
  }
  return false;
}

// Writes directly, without the project lock or the record of written workbooks that ProjectStore
// keeps.
void write_student_workbook(const Json& state, const fs::path& target) {
  write_workbook(target, "학생정보", student_rows(state));
}

void ProjectStore::write_normalised_workbook(const fs::path& target, const std::string& sheet_name,
                                             std::vector<std::vector<Json>> rows) {
  if (!reuse_unchanged_workbooks_) {
    write_workbook(target, sheet_name, std::move(rows));
    return;
  }
  const std::string key = utf8_of(target);
  // Taken before the rows are moved into the writer, which would leave nothing to digest.
  const std::string digest = rows_digest(sheet_name, rows);
  {
    std::lock_guard<std::mutex> guard(written_workbooks_guard_);
    auto it = written_workbooks_.find(key);
    if (it != written_workbooks_.end()) {
      // Equal content is not enough: the file on disk must still be the one recorded after the
      // last write. A file whose identity cannot be read compares unequal and is written again.
      if (it->second.digest == digest && platform::file_identity(target) == it->second.identity) return;
      // Forgotten before the write, so a write that throws leaves no entry vouching for the old
      // content.
      written_workbooks_.erase(it);
    }
  }
  // Runs outside the guard, so a slow write does not hold up lookups for other workbooks.
  write_workbook(target, sheet_name, std::move(rows));
  // Without an identity no entry is stored, and the next call simply writes again.
  if (const std::optional<platform::FileIdentity> identity = platform::file_identity(target)) {
    std::lock_guard<std::mutex> guard(written_workbooks_guard_);
    written_workbooks_[key] = WrittenWorkbook{digest, *identity};
  }
}

namespace {

// The header and the rows of `rows` whose first cell (the student number)
// names one of `ids`; nullopt when no row does.
std::optional<std::vector<std::vector<Json>>> rows_of_students(const std::vector<std::vector<Json>>& rows,
                                                               const std::set<std::string>& ids) {
  std::vector<std::vector<Json>> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row 0 is the header and stays unconditionally. Only the cell is normalised here, so `ids`
    // must already hold normalised numbers.
    if (i == 0 || (!rows[i].empty() && ids.count(normalize_student_id_value(rows[i][0])))) kept.push_back(rows[i]);
  }
  // One kept row means the header alone, so no student matched.
  if (kept.size() < 2) return std::nullopt;
  return kept;
}

}  // namespace

AnalysisInputs ProjectStore::build_analysis_inputs(std::string_view project_id) {
  // Locked before loading, so no other holder of the lock can change the project between the load
  // and the writing. build_inputs locks again, which requires a lock the same thread may take
  // twice.
  auto lock = lock_project(project_id);
  return build_analysis_inputs(project_id, load_state(project_id));
}

AnalysisInputs ProjectStore::build_analysis_inputs(std::string_view project_id, const Json& state) {
  return build_inputs(project_id, state,
                      [&](const fs::path& target, const std::string& sheet_name, std::vector<std::vector<Json>> rows) {
                        write_normalised_workbook(target, sheet_name, std::move(rows));
                        return target;
                      });
}

AnalysisInputs ProjectStore::build_student_analysis_inputs(std::string_view project_id, const Json& state,
                                                           const std::set<std::string>& student_ids,
                                                           const fs::path& folder) {
  return build_inputs(project_id, state,
                      [&](const fs::path& target, const std::string& sheet_name, std::vector<std::vector<Json>> rows) {
                        // The matching rows are copies, so `rows` is still whole for the fallback
                        // below. A student found in completed_1 but not in completed_2 gets an own
                        // file for the first and the shared, unfiltered workbook for the second.
                        if (std::optional<std::vector<std::vector<Json>>> kept = rows_of_students(rows, student_ids)) {
                          const fs::path own = folder / target.filename();
                          write_workbook(own, sheet_name, std::move(*kept));
                          return own;
                        }
                        write_normalised_workbook(target, sheet_name, std::move(rows));
                        return target;
                      });
}

AnalysisInputs ProjectStore::build_inputs(std::string_view project_id, const Json& state,
                                          const WorkbookPlacer& place) {
  // Two runs of one project write the same file names; one at a time.
  auto lock = lock_project(project_id);
  static const Json no_records = Json::object();
  const Json& editable = state.contains(schema::state_key::EDITABLE_DATA) && state[schema::state_key::EDITABLE_DATA].is_object()
                             ? state[schema::state_key::EDITABLE_DATA]
                             : no_records;
  const fs::path folder = project_dir(project_id) / "normalized";
  std::error_code error;
  // A folder that already exists is not an error, so repeated runs pass.
  fs::create_directories(folder, error);
  if (error) throw Failure(FailureKind::internal, "분석용 폴더를 만들지 못했습니다.");

  AnalysisInputs inputs;

  // Placed unconditionally, even when there are no students.
  inputs.career = place(folder / "student_information.xlsx", "학생정보", student_rows(state));

  // The field name doubles as the file stem: completed_1 becomes completed_1.xlsx with the sheet
  // "1학년 이수과목".
  const std::pair<const char*, int> completed_fields[] = {{"completed_1", 1}, {"completed_2", 2}};
  for (const auto& [field, grade] : completed_fields) {
    // A field whose records name no course (its courses all deleted, or the
    // records of a grade that has no file) is a grade without courses: a
    // workbook of the header alone would tell the engine nothing.
    const Json& records = json_array_member(editable, field);
    if (!completed_records_hold_courses(records)) continue;
    inputs.completed.push_back(place(folder / (std::string(field) + ".xlsx"), std::to_string(grade) + "학년 이수과목",
                                     course_rows(records, true)));
  }

  // Needs both a file path from the state and the editable records. Unlike the completed grades,
  // records without courses still give a workbook, with the header alone.
  if (file_path_in_state(project_id, state, "applied") && editable.contains("applied")) {
    inputs.applied = place(folder / "applied_courses.xlsx", "신청과목", course_rows(json_array_member(editable, "applied"), false));
  }
  // These two paths come from the state and bypass `place`, so a run for chosen students gets them
  // unfiltered.
  inputs.recommendation = file_path_in_state(project_id, state, "recommendation");
  inputs.varnel = file_path_in_state(project_id, state, "varnel");
  return inputs;
}

}  // namespace agent
