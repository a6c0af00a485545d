/*
 * Applies the row rules in a fixed order and collects the issues as JSON. The judge remembers the
 * numbers it has seen, so the order of the calls decides which of two equal rows is the duplicate,
 * and finish must follow the last row because it looks at the record count. The step given at
 * construction selects the wording, the shape of an issue and the treatment of a missing year or
 * grade.
 */
#include "agent/analyzer/roster/student_rows.h"

#include <utility>

namespace agent::analyzer {

StudentRowJudge::StudentRowJudge(StudentRowStep step, std::optional<int64_t> expected_admission_year,
                                 std::optional<int64_t> expected_grade, bool mini_mode)
    : step_(step),
      expected_admission_year_(expected_admission_year),
      expected_grade_(expected_grade),
      mini_mode_(mini_mode) {}

// The inspection writes row on each issue, even when position is null; the validation writes index
// only if positioned is true. A null student_id leaves the key out altogether.
Json StudentRowJudge::issue(const Json& position, bool positioned, const std::string* student_id, const char* field,
                            std::string message) const {
  Json out = Json::object();
  if (step_ == StudentRowStep::roster_inspection) {
    out["row"] = position;
  } else if (positioned) {
    out["index"] = position;
  }
  if (student_id != nullptr) out["student_id"] = *student_id;
  out["field"] = field;
  out["message"] = std::move(message);
  return out;
}

bool StudentRowJudge::judge(const Json& position, const StudentRow& row) {
  const bool inspection = step_ == StudentRowStep::roster_inspection;
  const std::string& id = row.student_id;
  if (id.empty()) {
    errors_.push_back(issue(position, true, nullptr, "학번", "학번이 비어 있습니다."));
    return false;
  }
  // insert reports false for a number already in the set, so a number on three rows adds 2 to
  // duplicates_. Judging goes on, and the repeated row can collect further issues.
  if (!seen_.insert(id).second) {
    ++duplicates_;
    errors_.push_back(issue(position, true, &id, "학번", "중복 학번입니다: " + id));
  }
  if (row.name.empty()) {
    errors_.push_back(issue(position, true, &id, "이름", inspection ? "학생 이름이 비어 있습니다." : "이름이 비어 있습니다."));
  }

  // A year or grade that is no number: the inspection says so; the
  // validation fills in the expected value when it reads a record, so a
  // value still missing here differs from the expected one.
  if (inspection) {
    if (!row.admission_year) errors_.push_back(issue(position, false, &id, "입학년도", "입학년도가 숫자가 아닙니다."));
    if (!row.current_grade) errors_.push_back(issue(position, false, &id, "현재학년", "현재학년이 숫자가 아닙니다."));
  }
  // Without an expected value nothing differs. A missing value differs only in the validation,
  // because the inspection has just reported it as not a number and would otherwise give two
  // errors. This also ensures that the inspection messages below dereference a value that is
  // there.
  auto differs = [&](const std::optional<int64_t>& value, const std::optional<int64_t>& expected) {
    if (!expected) return false;
    return inspection ? value && *value != *expected : !value || *value != *expected;
  };
  if (differs(row.admission_year, expected_admission_year_)) {
    errors_.push_back(issue(position, false, &id, "입학년도",
                            inspection ? "프로젝트 입학년도는 " + std::to_string(*expected_admission_year_) +
                                             "학년도이지만 학생 자료에는 " + std::to_string(*row.admission_year) +
                                             "로 등록되어 있습니다."
                                       : "현재 프로젝트의 입학년도와 일치하지 않습니다."));
  }
  if (differs(row.current_grade, expected_grade_)) {
    errors_.push_back(issue(position, false, &id, "현재학년",
                            inspection ? "선택한 학년은 " + std::to_string(*expected_grade_) +
                                             "학년이지만 학생 자료에는 " + std::to_string(*row.current_grade) +
                                             "학년으로 등록되어 있습니다."
                                       : "현재 선택한 학년과 일치하지 않습니다."));
  }

  if (!mini_mode_) {
    if (row.university.empty()) warnings_.push_back(issue(position, false, &id, "희망대학", "희망대학이 비어 있습니다."));
    if (row.major.empty()) warnings_.push_back(issue(position, false, &id, "희망학과", "희망학과가 비어 있습니다."));
  }
  // Each row with a number gets here, so these counts include duplicates and rows with errors.
  ++records_;
  careers_ += row.career.empty() ? 0 : 1;
  universities_ += row.university.empty() ? 0 : 1;
  majors_ += row.major.empty() ? 0 : 1;
  return true;
}

void StudentRowJudge::finish() {
  // Rows without a number are not counted, so a roster made up of them gets this error after their
  // own.
  if (records_ != 0) return;
  const bool inspection = step_ == StudentRowStep::roster_inspection;
  errors_.push_back(issue(Json(), false, nullptr, "학생정보",
                          inspection ? "등록된 학생 정보를 찾지 못했습니다." : "등록된 학생이 없습니다."));
}

}  // namespace agent::analyzer
