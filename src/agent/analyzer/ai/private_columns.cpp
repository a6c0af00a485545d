#include "agent/analyzer/ai/private_columns.h"

#include <string>
#include <vector>

#include "agent/core/text_forms.h"

namespace agent::analyzer {
namespace {

struct Labels {
  std::vector<std::string> keywords;     // comparison forms
  std::vector<std::string> exact_only;   // class and number headers
};

const Labels& labels() {
  static const Labels table = [] {
    Labels built;
    for (std::string_view keyword : COMPLETED_PRIVATE_COLUMN_KEYWORDS) built.keywords.push_back(normalize_text(keyword));
    for (std::string_view alias : CLASS_CANDIDATES) built.exact_only.push_back(normalize_text(alias));
    for (std::string_view alias : NUMBER_CANDIDATES) built.exact_only.push_back(normalize_text(alias));
    return built;
  }();
  return table;
}

bool is_exact_label(const std::string& form) {
  for (const std::string& keyword : labels().keywords) {
    if (form == keyword) return true;
  }
  for (const std::string& alias : labels().exact_only) {
    if (form == alias) return true;
  }
  return false;
}

}  // namespace

bool is_private_completed_column(std::string_view header) {
  const std::string form = normalize_text(header);
  if (form.empty()) return false;
  for (const std::string& keyword : labels().keywords) {
    if (form.find(keyword) != std::string::npos) return true;
  }
  return is_exact_label(form);
}

bool is_private_completed_column(const Json& header) { return is_private_completed_column(display_text(header)); }

bool is_private_column_label(std::string_view text) {
  const std::string form = normalize_text(text);
  return !form.empty() && is_exact_label(form);
}

}  // namespace agent::analyzer
