#include "agent/schema/result_tables.h"

#include <utility>

#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::schema {
namespace {

// A row object made at its final size, its columns appended in order. An
// object's members live in a vector whose keys are const, so growing it
// would copy every member made so far; and each column is new to the row,
// so it is appended without looking for it first.
class RowWriter {
 public:
  explicit RowWriter(size_t columns) { members().reserve(columns); }

  template <typename Value>
  void put(std::string_view column, Value&& value) {
    members().emplace_back(std::string(column), Json(std::forward<Value>(value)));
  }
  void put_list(std::string_view column, const std::vector<std::string>& names, std::string_view separator = ", ") {
    put(column, join_texts(names, separator));
  }
  void put_json_text(std::string_view column, const Json& value) { put(column, dump_cell_json(value)); }
  void put_mark(std::string_view column, bool on) { put(column, on ? "O" : ""); }
  void put_student(RowStudent&& student) {
    put(column::STUDENT_ID, std::move(student.student_id));
    put(column::NAME, std::move(student.name));
    put(column::ADMISSION_YEAR, student.admission_year);
    put(column::CURRENT_GRADE, student.current_grade);
  }

  Json take() { return std::move(row_); }

 private:
  Json::object_t& members() { return row_.get_ref<Json::object_t&>(); }
  Json row_ = Json::object();
};

}  // namespace

std::string result_row_student_id(const Json& row) {
  if (!row.is_object()) return "";
  if (auto found = row.find(column::STUDENT_ID); found != row.end()) return normalize_student_id_value(*found);
  if (auto found = row.find(column::PROBLEM_VALUE); found != row.end()) return normalize_student_id_value(*found);
  return "";
}

Json rate_cell(const std::optional<double>& rate) { return rate ? Json(*rate) : Json(); }

Json overall_row(OverallRow&& row) {
  RowWriter out(OVERALL_COLUMNS.size());
  out.put_student(std::move(row.student));
  out.put(column::TARGET_GRADE, row.target_grade);
  out.put(column::CAREER, std::move(row.career));
  out.put(column::UNIVERSITY, std::move(row.university));
  out.put(column::MAJOR, std::move(row.major));
  out.put(column::MATCH_BASIS, std::move(row.match_basis));
  out.put(column::RECOMMENDED_COUNT, row.recommended_count);
  out.put(column::TARGET_RECOMMENDED_COUNT, row.target_recommended_count);
  out.put(column::SATISFIED_COUNT, row.satisfied_count);
  out.put(column::APPLIED_INCLUDED_COUNT, row.satisfied_count);
  out.put(column::RATE, rate_cell(row.rate));
  out.put(column::PLAN_CREDITS, row.plan_credits);
  out.put(column::CURRENT_CREDITS, row.current_credits);
  out.put(column::FUTURE_CREDITS, row.future_credits);
  out.put(column::CURRENT_KME_CREDITS, row.current_kme_credits);
  out.put(column::FUTURE_KME_CREDITS, row.future_kme_credits);
  out.put_json_text(column::CURRENT_GROUP_CREDITS, row.current_group_credits);
  out.put_json_text(column::FUTURE_GROUP_CREDITS, row.future_group_credits);
  out.put_json_text(column::DESIGNATED_BY_GRADE, row.designated_by_grade);
  out.put_list(column::FUTURE_DESIGNATED, row.future_designated);
  out.put(column::GRADUATION_CHECKED, row.graduation_checked ? "O" : "");
  out.put(column::GRADUATION_STANDARD, row.graduation_standard);
  out.put(column::TOTAL_CREDIT_SHORTAGE, row.total_credit_shortage);
  out.put(column::GRADUATION_SHORTAGE, row.graduation_shortage);
  out.put_list(column::MISSING_GROUPS, row.missing_groups);
  out.put_json_text(column::PLAN_GRADUATION_GROUP_CREDITS, row.plan_graduation_group_credits);
  out.put_json_text(column::PLAN_GROUP_CREDITS, row.plan_group_credits);
  out.put_json_text(column::COURSE_CREDITS, row.course_credits);
  out.put(column::SELECTION_ERROR, row.selection_error);
  out.put_json_text(column::SELECTION_ERROR_DETAIL, row.selection_shortages);
  out.put_list(column::SELECTION_ERROR_SUMMARY, row.selection_summaries, " / ");
  out.put_list(column::NO_CREDIT_COURSES, row.no_credit_courses);
  out.put(column::KME_STANDARD_TOTAL, row.kme_standard_total);
  out.put(column::PLAN_KME_CREDITS, row.plan_kme_credits);
  out.put(column::ALLOWED_KME_CREDITS, row.allowed_kme_credits);
  out.put(column::KME_EXCESS, row.kme_excess);
  out.put_list(column::MISSING_RECOMMENDED, row.missing_recommended);
  out.put(column::HIERARCHY_ERRORS, row.hierarchy_errors);
  out.put(column::REASON, std::move(row.reason));
  out.put(column::VERDICT, std::move(row.verdict));
  out.put(column::CUMULATIVE_RATE, rate_cell(row.cumulative_rate));
  out.put_list(column::COMPLETED_COURSES, row.completed_courses);
  out.put_list(column::APPLIED_COURSES, row.applied_courses);
  out.put_list(column::AUTO_COMPLETED_DESIGNATED, row.auto_completed_designated);
  out.put_list(column::TARGET_DESIGNATED, row.target_designated);
  out.put_list(column::VARNEL_COURSES, row.varnel_courses);
  out.put(column::VARNEL_CREDITS, row.varnel_credits);
  out.put_json_text(column::VARNEL_RECORDS, row.varnel_records);
  return out.take();
}

Json hierarchy_row(HierarchyRow row) {
  RowWriter out(HIERARCHY_COLUMNS.size());
  out.put_student(std::move(row.student));
  out.put(column::APPLIED_COURSE, std::move(row.applied_course));
  out.put_list(column::PREREQUISITES, row.prerequisites);
  out.put_list(column::MISSING_PREREQUISITES, row.missing_prerequisites);
  out.put(column::VERDICT, verdict::HIERARCHY);
  return out.take();
}

Json recommendation_detail_row(RecommendationDetailRow row) {
  RowWriter out(RECOMMENDATION_DETAIL_COLUMNS.size());
  out.put_student(std::move(row.student));
  out.put(column::TARGET_GRADE, row.target_grade);
  out.put(column::UNIVERSITY, std::move(row.university));
  out.put(column::MAJOR, std::move(row.major));
  out.put(column::RECOMMENDED_COURSE, std::move(row.course));
  out.put(column::SOURCE_UNIVERSITY, std::move(row.source_university));
  out.put(column::SOURCE_KIND, std::move(row.source_kind));
  out.put(column::MATCH_SOURCE, std::move(row.match_source));
  out.put(column::CATEGORY, std::move(row.category));
  out.put(column::RECOMMENDED_GRADE, std::move(row.recommended_grade));
  if (row.offered_grades.empty()) {
    out.put(column::OFFERED_GRADES, "미개설");
  } else {
    out.put_list(column::OFFERED_GRADES, row.offered_grades);
  }
  out.put_mark(column::COMPLETED_MARK, row.completed);
  out.put_mark(column::DESIGNATED_MARK, row.designated);
  out.put_mark(column::APPLIED_MARK, row.applied);
  out.put_mark(column::EVALUATED_MARK, row.evaluated);
  out.put(column::COURSE_TYPE, std::move(row.course_type));
  return out.take();
}

Json problem_row(ProblemRow row, ProblemLayout layout) {
  RowWriter out(layout == ProblemLayout::analysis ? PROBLEM_COLUMNS.size() : PROBLEM_COLUMNS.size() + 1);
  if (layout == ProblemLayout::varnel_number_first) {
    out.put(column::STUDENT_ID, row.value);
  } else {
    out.put(column::PROBLEM_TYPE, row.type);
    if (layout == ProblemLayout::varnel_type_first) out.put(column::STUDENT_ID, row.value);
  }
  out.put(column::PROBLEM_VALUE, std::move(row.value));
  out.put(column::NAME, std::move(row.name));
  if (layout == ProblemLayout::varnel_number_first) out.put(column::PROBLEM_TYPE, std::move(row.type));
  out.put(column::PROBLEM_CONTENT, std::move(row.content));
  return out.take();
}

Json varnel_record_json(VarnelRecord&& record, VarnelRecordOrder order) {
  namespace key = varnel_record;
  RowWriter out(14);
  auto identity = [&] {
    out.put(key::REGISTRATION_ID, std::move(record.registration_id));
    out.put(key::PERIOD_KEY, std::move(record.period_key));
    out.put(key::SCHOOL_ID, std::move(record.school_id));
  };
  if (order == VarnelRecordOrder::analysis) identity();
  std::string display = record.course.empty() ? std::string() : "(바)" + record.course;
  out.put(key::COURSE, std::move(record.course));
  out.put(key::DISPLAY_COURSE, std::move(display));
  out.put(key::SUBJECT_GROUP, std::move(record.subject_group));
  out.put(key::CREDITS, std::move(record.credits));
  out.put(key::COMPLETION_GRADE, std::move(record.completion_grade));
  out.put(key::ACTUAL_GRADE, std::move(record.actual_grade));
  out.put(key::SEMESTER, std::move(record.semester));
  out.put(key::OPERATING_YEAR, std::move(record.operating_year));
  out.put(key::STATUS, std::move(record.status));
  out.put(key::COURSE_TYPE, std::move(record.course_type));
  out.put(key::CENTRE_SCHOOL, std::move(record.centre_school));
  if (order == VarnelRecordOrder::registration) identity();
  return out.take();
}

}  // namespace agent::schema
