// Student: one student of the grade as the analysis sees it.
//
// The roster gives each student's number, name, admission year, current
// grade and wishes; the course files add the completed and applied courses,
// and the joint-curriculum programme its records. A StudentMap keeps the
// students of one roster by student number, in the order the roster first
// names them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

struct Student {
  std::string student_id;  // as the roster writes it
  std::string name;
  int64_t admission_year = 0;
  int64_t current_grade = 0;
  std::string career;
  std::string university;
  std::string major;
  std::set<std::string> completed;  // completed course names
  std::set<std::string> applied;    // applied course names
  std::vector<Json> varnel;         // joint-curriculum records
};

// Students by student number, in order of first appearance.
class StudentMap {
 public:
  // Adds a student; one whose number is already present replaces the
  // earlier student but keeps its place. Returns the stored student.
  Student& put(Student student);

  // The student with exactly this number, or nullptr.
  Student* find(std::string_view student_id);
  const Student* find(std::string_view student_id) const;
  bool contains(std::string_view student_id) const { return find(student_id) != nullptr; }

  size_t size() const { return students_.size(); }
  bool empty() const { return students_.empty(); }
  std::vector<Student>::iterator begin() { return students_.begin(); }
  std::vector<Student>::iterator end() { return students_.end(); }
  std::vector<Student>::const_iterator begin() const { return students_.begin(); }
  std::vector<Student>::const_iterator end() const { return students_.end(); }

 private:
  std::vector<Student> students_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace agent::analyzer
