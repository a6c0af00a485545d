#include "agent/analyzer/analysis/attention_reason.h"

#include <algorithm>

#include "agent/core/text_forms.h"
#include "agent/core/text_lists.h"

namespace agent::analyzer {
namespace {

// A figure in plain decimal; a missing one reads `fallback`.
std::string number_text(const Json& value, std::string_view fallback = "0") {
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_float()) {
    std::string text = number_cell_text(value.get<double>());
    return text.empty() ? std::string(fallback) : text;
  }
  if (value.is_string()) {
    std::string text = display_text(value);
    return text.empty() ? std::string(fallback) : text;
  }
  return std::string(fallback);
}

std::string text_or(const Json& value, std::string_view fallback) {
  std::string text = display_text(value);
  return text.empty() ? std::string(fallback) : text;
}

std::vector<std::string> sorted_texts(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  for (const Json& value : values) out.push_back(value.is_string() ? value.get<std::string>() : json_to_text(value));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string selection_shortage_text(const Json& shortage, std::string_view credits_word) {
  std::string text = text_or(json_member(shortage, "group"), "선택군");
  text += " ";
  text += text_or(json_member(shortage, "status"), "선택군 오류");
  text += " (선택 " + number_text(json_member(shortage, "selected")) + "과목 / 허용 " +
          number_text(json_member(shortage, "minimum")) + "~" + number_text(json_member(shortage, "maximum")) + "과목 / ";
  text += credits_word;
  text += " " + number_text(json_member(shortage, "selected_credits")) + "/" +
          number_text(json_member(shortage, "required_credits")) + ")";
  return text;
}

std::string build_attention_reason(const AttentionFigures& figures) {
  std::vector<std::string> clauses;

  if (figures.include_recommendation) {
    if (figures.target_recommendations == 0) {
      clauses.push_back("해당 학년 추천과목 없음");
    } else if (figures.rate.value_or(0.0) < 100.0) {
      clauses.push_back("해당학년 추천과목 " + std::to_string(figures.target_recommendations) + "개 중 " +
                        std::to_string(figures.satisfied_recommendations) + "개 신청");
    }
    if (!figures.missing_recommended.empty()) {
      std::vector<std::string> missing = figures.missing_recommended;
      std::sort(missing.begin(), missing.end());
      clauses.push_back("미신청 추천과목: " + join_texts(missing, ", "));
    }
    if (figures.match_basis.find("AI매칭") != std::string::npos) clauses.push_back("AI 매칭 결과 확인 필요");
    if (figures.match_basis == "미매칭") clauses.push_back("추천과목 DB에서 대학·학과 매칭 실패");
  }

  if (figures.hierarchy_errors != 0) clauses.push_back("위계 오류 " + std::to_string(figures.hierarchy_errors) + "건");

  static const Json none;
  const Json& summary = figures.credit_summary ? *figures.credit_summary : none;
  if (json_member(summary, "graduation_shortage") == Json(true)) {
    std::vector<std::string> parts;
    const Json& total_shortage = json_member(summary, "total_credit_shortage");
    if (total_shortage.is_number() && total_shortage.get<double>() > 0) {
      parts.push_back("총 교과학점 " + number_text(total_shortage) + "학점 부족");
    }
    const Json& missing_groups = json_member(summary, "missing_group_credits");
    if (missing_groups.is_object()) {
      for (const auto& [group, credits] : missing_groups.items()) {
        parts.push_back(group + " " + number_text(credits) + "학점 부족");
      }
    }
    if (!parts.empty()) clauses.push_back("졸업 필수학점 부족: " + join_texts(parts, ", "));
  }

  if (figures.selection_shortages && figures.selection_shortages->is_array()) {
    for (const Json& shortage : *figures.selection_shortages) {
      clauses.push_back(selection_shortage_text(shortage, "이수학점"));
    }
  }

  if (json_member(summary, "exceeded") == Json(true)) {
    clauses.push_back("국어·수학·영어 학점 초과: " + number_text(json_member(summary, "kme_credits")) + "학점 / 허용 " +
                      number_text(json_member(summary, "allowed_kme_credits")) + "학점 (총 " +
                      number_text(json_member(summary, "standard_total_credits"), "174") + "학점 기준)");
  }

  const std::vector<std::string> no_credit = sorted_texts(json_member(summary, "missing_credit_courses"));
  if (!no_credit.empty()) clauses.push_back("학점 정보 없는 과목: " + join_texts(no_credit, ", "));

  return join_texts(clauses, " / ");
}

}  // namespace agent::analyzer
