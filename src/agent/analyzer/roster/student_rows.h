// Student rows: the rules one student row is judged by, shared by the roster
// inspection of an uploaded file and the validation of the editable student
// records.
//
// Both steps ask the same questions of a row, in this order: has it a
// student number (a row without one gives no record)? did an earlier row
// have that number (an error, and the row still gives a record, so that
// nothing the teacher has to sort out disappears)? has it a name? are its
// admission year and current grade numbers, and the project's? outside mini
// mode, has it a university and a department (warnings)? And after the last
// row: did any row give a record?
//
// What differs between the two steps is what they read (the cells of a file,
// the members of a record, each step filling in what it lacks) and how they
// word and place an issue: each keeps its own messages and issue shape, which
// the front end shows and the project state stores:
//   roster inspection    {row, student_id, field, message}, row null for
//                        the roster as a whole
//   editable validation  {index, student_id, field, message}, the index only
//                        on student-number and name errors
// student_id is absent where the row has no number and for the roster as a
// whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "agent/core/json.h"

namespace agent::analyzer {

enum class StudentRowStep { roster_inspection, editable_validation };

// One student row as its step read it.
struct StudentRow {
  std::string student_id;                 // cleaned; empty when the row has none
  std::string name;                       // display form
  std::optional<int64_t> admission_year;  // nullopt: not a number
  std::optional<int64_t> current_grade;   // nullopt: not a number
  std::string career;
  std::string university;
  std::string major;
};

// Judges the rows of one roster in order and collects their issues. Not
// thread-safe; one judge per roster.
class StudentRowJudge {
 public:
  // A year or grade is compared only with an expected value that is given.
  StudentRowJudge(StudentRowStep step, std::optional<int64_t> expected_admission_year,
                  std::optional<int64_t> expected_grade, bool mini_mode);

  // Judges the next row, which stands at `position` (the inspection's row
  // number, the validation's 1-based index). False, after its error, when the
  // row has no student number: it gives no record. Every other row gives a
  // record, one that repeats a number included.
  bool judge(const Json& position, const StudentRow& row);

  // Adds the error of a roster without students when no row gave a record.
  // Called once, after the last row.
  void finish();

  size_t record_count() const { return records_; }
  // Rows whose number an earlier row already had (each has its error).
  size_t duplicate_count() const { return duplicates_; }
  size_t career_count() const { return careers_; }
  size_t university_count() const { return universities_; }
  size_t major_count() const { return majors_; }

  Json& errors() { return errors_; }
  Json& warnings() { return warnings_; }

 private:
  Json issue(const Json& position, bool positioned, const std::string* student_id, const char* field,
             std::string message) const;

  StudentRowStep step_;
  std::optional<int64_t> expected_admission_year_;
  std::optional<int64_t> expected_grade_;
  bool mini_mode_;
  std::unordered_set<std::string> seen_;
  size_t records_ = 0, duplicates_ = 0, careers_ = 0, universities_ = 0, majors_ = 0;
  Json errors_ = Json::array();
  Json warnings_ = Json::array();
};

}  // namespace agent::analyzer
