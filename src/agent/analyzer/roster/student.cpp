/*
 * Keeps the students in a vector in first-seen order beside a map from student number to vector
 * position, so replacing a student leaves the order alone.
 */
#include "agent/analyzer/roster/student.h"

#include <utility>

namespace agent::analyzer {

Student& StudentMap::put(Student student) {
  if (auto found = index_.find(student.student_id); found != index_.end()) {
    Student& stored = students_[found->second];
    stored = std::move(student);
    return stored;
  }
  // Indexed before the push, while the number is unmoved and size() is still the new position.
  index_.emplace(student.student_id, students_.size());
  students_.push_back(std::move(student));
  return students_.back();
}

Student* StudentMap::find(std::string_view student_id) {
  auto found = index_.find(student_id);
  return found == index_.end() ? nullptr : &students_[found->second];
}

const Student* StudentMap::find(std::string_view student_id) const {
  auto found = index_.find(student_id);
  return found == index_.end() ? nullptr : &students_[found->second];
}

}  // namespace agent::analyzer
