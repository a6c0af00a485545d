#include "agent/analyzer/ai/sheet_students.h"

#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

}  // namespace

SheetStudents::SheetStudents(const Json& student_records) {
  if (!student_records.is_array()) return;
  for (const Json& record : student_records) {
    if (!record.is_object()) continue;
    std::string number = normalize_student_id_value(json_first_member(record, {"student_id", "학번"}));
    if (number.empty()) continue;
    std::string name = display_text(json_first_member(record, {"name", "이름"}));
    const size_t index = students_.size();
    by_number_[number] = index;
    if (!name.empty()) by_name_[normalize_text(name)].push_back(index);
    students_.push_back({std::move(number), std::move(name)});
  }
}

const SheetStudents::Student* SheetStudents::find(std::string_view normalized_number, std::string_view name) const {
  if (!normalized_number.empty()) {
    const auto found = by_number_.find(std::string(normalized_number));
    if (found != by_number_.end()) return &students_[found->second];
  }
  if (name.empty()) return nullptr;
  const auto named = by_name_.find(normalize_text(name));
  if (named == by_name_.end() || named->second.size() != 1) return nullptr;
  return &students_[named->second.front()];
}

}  // namespace agent::analyzer
