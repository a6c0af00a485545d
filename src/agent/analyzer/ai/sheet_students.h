// The project's students as the AI-assisted readers look rows up: by
// student number, or by a name only one student bears.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core/json.h"

namespace agent::analyzer {

class SheetStudents {
 public:
  // Student records: number from `student_id` (else `학번`), name from
  // `name` (else `이름`); records without a number are left out.
  explicit SheetStudents(const Json& student_records);

  struct Student {
    std::string student_id;
    std::string name;
  };

  // The student of a normalised number; failing that, when `name` is not
  // empty, the one student with that name's comparison form; else nullptr.
  const Student* find(std::string_view normalized_number, std::string_view name) const;

 private:
  std::vector<Student> students_;
  std::unordered_map<std::string, size_t> by_number_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;
};

}  // namespace agent::analyzer
