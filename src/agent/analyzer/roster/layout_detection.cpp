#include "agent/analyzer/roster/layout_detection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "agent/analyzer/roster/similarity.h"
#include "agent/core/failure.h"
#include "agent/core/utf8.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace agent::analyzer {
namespace {

constexpr const char* kNoCandidate = "학생정보 파일에서 헤더 후보를 찾지 못했습니다.";
constexpr const char* kUntitledColumn = "(열 제목 없음)";
constexpr size_t kSampleWindow = 30;   // rows after the header that may hold samples
constexpr size_t kScoringRows = 12;
constexpr size_t kPreviewRows = 5;
constexpr size_t kTopColumns = 5;      // columns per role that the pair and component searches try

// An alias list in comparison form, decoded once.
struct PreparedAliases {
  std::vector<std::string> forms;
  std::vector<std::u32string> code_points;
};

PreparedAliases prepare(AliasList aliases) {
  PreparedAliases prepared;
  for (std::string_view alias : aliases) {
    std::string form = normalize_text(alias);
    if (form.empty()) continue;
    prepared.code_points.push_back(utf8_decode(form));
    prepared.forms.push_back(std::move(form));
  }
  return prepared;
}

int alias_score(const std::string& header_form, const PreparedAliases& aliases) {
  if (header_form.empty()) return 0;
  for (const std::string& alias : aliases.forms) {
    if (alias == header_form) return 12;
  }
  for (size_t i = 0; i < aliases.forms.size(); ++i) {
    const std::string& alias = aliases.forms[i];
    if (aliases.code_points[i].size() < 2) continue;
    if (alias.find(header_form) != std::string::npos || header_form.find(alias) != std::string::npos) return 8;
  }
  // The ratio can never exceed 2 min(a, b) / (a + b). A long header (a note,
  // a pasted paragraph) is thus out of reach of every short alias, and
  // skipping it keeps a sheet full of long texts from costing minutes.
  auto within_reach = [](size_t a, size_t b) {
    return 2.0 * static_cast<double>(std::min(a, b)) / static_cast<double>(a + b) >= 0.72;
  };
  // Before decoding: a code point takes at most 4 bytes, and beyond the
  // alias's length the bound only falls as the header grows.
  const size_t fewest_code_points = (header_form.size() + 3) / 4;
  const bool any_in_reach =
      std::any_of(aliases.code_points.begin(), aliases.code_points.end(), [&](const std::u32string& alias) {
        return fewest_code_points < alias.size() || within_reach(fewest_code_points, alias.size());
      });
  if (!any_in_reach) return 0;
  const std::u32string header = utf8_decode(header_form);
  double best = 0.0;
  for (const std::u32string& alias : aliases.code_points) {
    if (!within_reach(header.size(), alias.size())) continue;
    best = std::max(best, similarity_ratio(header, alias));
  }
  if (best >= 0.85) return 6;
  if (best >= 0.72) return 3;
  return 0;
}

double share_times(size_t matches, size_t count, double weight) {
  if (count == 0) return 0.0;
  return static_cast<double>(matches) / static_cast<double>(count) * weight;
}

// Rounds to two decimals as printf does: the exact double, ties to even.
double round_to_hundredths(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return std::strtod(text, nullptr);
}

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// Walks the code points of a text (invalid bytes as U+FFFD, as utf8_decode
// reads them) until `visit` answers false. A value scan stops at its first
// misfit instead of decoding a long cell text whole, once for every header
// row above it.
template <typename Visit>
void walk_code_points(std::string_view text, Visit visit) {
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t length = 0;
  for (; at < end; at += length) {
    if (!visit(utf8_decode_at(at, end, length))) return;
  }
}

enum Role { kStudentId, kName, kGrade, kClass, kNumber, kRoleCount };

struct ColumnScore {
  double score;
  size_t column;
};

// The columns of one role, best first; on equal scores the column further
// right comes first. Only the first kTopColumns are kept.
std::vector<ColumnScore> top_columns(std::vector<ColumnScore> scores) {
  auto better = [](const ColumnScore& a, const ColumnScore& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.column > b.column;
  };
  const size_t keep = std::min(kTopColumns, scores.size());
  std::partial_sort(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(keep), scores.end(), better);
  scores.resize(keep);
  return scores;
}

const std::array<PreparedAliases, kRoleCount>& role_aliases() {
  static const std::array<PreparedAliases, kRoleCount> aliases = {
      prepare(ID_CANDIDATES), prepare(NAME_CANDIDATES), prepare(GRADE_CANDIDATES), prepare(CLASS_CANDIDATES),
      prepare(NUMBER_CANDIDATES)};
  return aliases;
}

}  // namespace

int header_alias_score(std::string_view header, AliasList aliases) {
  const std::string form = normalize_text(header);
  if (form.empty()) return 0;
  return alias_score(form, prepare(aliases));
}

double student_id_value_score(const std::vector<std::string>& values) {
  size_t count = 0, matches = 0;
  for (const std::string& value : values) {
    if (value.empty()) continue;
    ++count;
    const std::string_view text = normalize_student_id_view(value);
    size_t digits = 0;
    bool only_digits = true;
    walk_code_points(text, [&](char32_t c) {
      if (is_unicode_whitespace(c) || c == U'-') return true;
      if (unicode_digit_value(c) < 0 || ++digits > 12) {
        only_digits = false;
        return false;
      }
      return true;
    });
    if (only_digits && digits >= 4 && digits <= 12) ++matches;
  }
  return share_times(matches, count, 7.0);
}

double student_name_value_score(const std::vector<std::string>& values) {
  size_t count = 0, matches = 0;
  for (const std::string& value : values) {
    if (value.empty()) continue;
    ++count;
    size_t syllables = 0;
    bool only_syllables = true;
    walk_code_points(value, [&](char32_t c) {
      if (is_unicode_whitespace(c)) return true;
      if (!is_hangul_syllable(c) || ++syllables > 6) {
        only_syllables = false;
        return false;
      }
      return true;
    });
    if (only_syllables && syllables >= 2 && syllables <= 6) ++matches;
  }
  return share_times(matches, count, 6.0);
}

double integer_range_score(const std::vector<std::string>& values, int64_t minimum, int64_t maximum) {
  size_t count = 0, matches = 0;
  for (const std::string& value : values) {
    if (value.empty()) continue;
    ++count;
    std::optional<int64_t> number = read_whole_number(value);
    if (number && *number >= minimum && *number <= maximum) ++matches;
  }
  return share_times(matches, count, 6.0);
}

std::vector<size_t> sample_data_row_indexes(const CellGrid& grid, size_t header_row, size_t limit) {
  std::vector<size_t> rows;
  if (limit == 0) return rows;
  const size_t end = std::min(grid.size(), header_row + 1 + kSampleWindow);
  for (size_t row = header_row + 1; row < end; ++row) {
    const auto& cells = grid[row];
    if (std::any_of(cells.begin(), cells.end(), [](const std::string& cell) { return !is_blank_text(cell); })) {
      rows.push_back(row);
      if (rows.size() >= limit) break;
    }
  }
  return rows;
}

std::optional<Json> build_student_header_candidate(const CellGrid& grid, std::string_view sheet_name,
                                                   size_t header_row) {
  if (header_row >= grid.size()) return std::nullopt;
  const std::vector<size_t> scoring_rows = sample_data_row_indexes(grid, header_row, kScoringRows);
  if (scoring_rows.empty()) return std::nullopt;

  const std::vector<std::string>& header_cells = grid[header_row];
  const size_t width = header_cells.size();
  auto cell = [&](size_t row, size_t column) -> std::string {
    const auto& cells = grid[row];
    return column < cells.size() ? display_text(cells[column]) : std::string();
  };

  std::vector<std::string> headers(width);
  size_t named_columns = 0;
  for (size_t column = 0; column < width; ++column) {
    headers[column] = display_text(header_cells[column]);
    if (!headers[column].empty()) ++named_columns;
  }

  const auto& aliases = role_aliases();
  std::array<std::vector<ColumnScore>, kRoleCount> scores;
  for (auto& list : scores) list.reserve(width);
  std::vector<std::string> values(scoring_rows.size());
  for (size_t column = 0; column < width; ++column) {
    for (size_t i = 0; i < scoring_rows.size(); ++i) values[i] = cell(scoring_rows[i], column);
    const std::string form = normalize_text(headers[column]);
    scores[kStudentId].push_back({alias_score(form, aliases[kStudentId]) + student_id_value_score(values), column});
    scores[kName].push_back({alias_score(form, aliases[kName]) + student_name_value_score(values), column});
    scores[kGrade].push_back({alias_score(form, aliases[kGrade]) + integer_range_score(values, 1, 3), column});
    scores[kClass].push_back({alias_score(form, aliases[kClass]) + integer_range_score(values, 1, 30), column});
    scores[kNumber].push_back({alias_score(form, aliases[kNumber]) + integer_range_score(values, 1, 99), column});
  }
  std::array<std::vector<ColumnScore>, kRoleCount> top;
  for (size_t role = 0; role < kRoleCount; ++role) top[role] = top_columns(std::move(scores[role]));

  // The student-number and name columns that score best together; the first
  // pair found keeps its place against later pairs of the same total.
  std::optional<std::pair<ColumnScore, ColumnScore>> pair;
  double pair_total = 0.0;
  for (const ColumnScore& id : top[kStudentId]) {
    for (const ColumnScore& name : top[kName]) {
      if (id.column == name.column) continue;
      const double total = id.score + name.score;
      if (!pair || total > pair_total) {
        pair = {id, name};
        pair_total = total;
      }
    }
  }

  // Grade, class, attendance-number and name columns, four different ones,
  // each scoring at least 8.
  std::optional<std::array<ColumnScore, 4>> components;
  double components_total = 0.0;
  for (const ColumnScore& grade : top[kGrade]) {
    if (grade.score < 8) continue;
    for (const ColumnScore& class_column : top[kClass]) {
      if (class_column.score < 8 || class_column.column == grade.column) continue;
      for (const ColumnScore& number : top[kNumber]) {
        if (number.score < 8 || number.column == grade.column || number.column == class_column.column) continue;
        for (const ColumnScore& name : top[kName]) {
          if (name.score < 8 || name.column == grade.column || name.column == class_column.column ||
              name.column == number.column) {
            continue;
          }
          const double total = grade.score + class_column.score + number.score + name.score;
          if (!components || total > components_total) {
            components = std::array<ColumnScore, 4>{grade, class_column, number, name};
            components_total = total;
          }
        }
      }
    }
  }

  // Without a pair (a sheet of one column) there cannot be four different
  // component columns either.
  if (!pair) return std::nullopt;
  const bool components_mode = components && pair->first.score < 12;

  Json mapping = Json::object();
  size_t name_column;
  if (components_mode) {
    mapping["id_mode"] = "components";
    mapping["grade"] = (*components)[0].column;
    mapping["class"] = (*components)[1].column;
    mapping["number"] = (*components)[2].column;
    mapping["name"] = (*components)[3].column;
    name_column = (*components)[3].column;
  } else {
    mapping["id_mode"] = "single";
    mapping["student_id"] = pair->first.column;
    mapping["name"] = pair->second.column;
    name_column = pair->second.column;
  }

  const std::vector<size_t> preview_rows = sample_data_row_indexes(grid, header_row, kPreviewRows);
  Json columns = Json::array();
  for (size_t column = 0; column < width; ++column) {
    Json samples = Json::array();
    bool any_sample = false;
    for (size_t row : preview_rows) {
      std::string sample = cell(row, column);
      any_sample = any_sample || !sample.empty();
      samples.push_back(std::move(sample));
    }
    if (headers[column].empty() && !any_sample) continue;
    Json entry = Json::object();
    entry["index"] = column;
    entry["excel_column"] = excel_column_label(column);
    entry["header"] = headers[column].empty() ? std::string(kUntitledColumn) : headers[column];
    entry["samples"] = std::move(samples);
    columns.push_back(std::move(entry));
  }

  Json preview = Json::array();
  for (size_t row : preview_rows) {
    Json entry = Json::object();
    entry["excel_row"] = row + 1;
    entry["student_id"] = components_mode ? compose_student_number(cell(row, (*components)[0].column),
                                                               cell(row, (*components)[1].column),
                                                               cell(row, (*components)[2].column))
                                          : cell(row, pair->first.column);
    entry["name"] = cell(row, name_column);
    preview.push_back(std::move(entry));
  }

  double score = pair_total;
  if (named_columns <= 1) score -= 8;

  Json candidate = Json::object();
  candidate.get_ref<Json::object_t&>().reserve(7);  // growing would copy the columns
  candidate["sheet_name"] = std::string(sheet_name);
  candidate["header_row"] = header_row;
  candidate["excel_header_row"] = header_row + 1;
  candidate["score"] = round_to_hundredths(score);
  candidate["suggested_mapping"] = std::move(mapping);
  candidate["columns"] = std::move(columns);
  candidate["preview"] = std::move(preview);
  return candidate;
}

Json detect_student_upload_layout(const std::filesystem::path& file, int64_t max_scan_rows,
                                  int64_t candidate_limit) {
  std::vector<Json> candidates;
  const size_t scan_rows = max_scan_rows > 0 ? static_cast<size_t>(max_scan_rows) : 0;
  for (const platform::SheetGrid& sheet : platform::read_all_sheets(file)) {
    if (sheet.rows.empty()) continue;
    const size_t rows = std::min(sheet.rows.size(), scan_rows);
    for (size_t header_row = 0; header_row < rows; ++header_row) {
      if (auto candidate = build_student_header_candidate(sheet.rows, sheet.name, header_row)) {
        candidates.push_back(std::move(*candidate));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Json& a, const Json& b) {
    return a["score"].get<double>() > b["score"].get<double>();
  });
  const size_t keep = static_cast<size_t>(std::max<int64_t>(1, candidate_limit));
  if (candidates.size() > keep) candidates.resize(keep);
  if (candidates.empty()) throw Failure(kNoCandidate);

  Json result = Json::object();
  result["detected"] = true;
  result["requires_confirmation"] = true;
  result["best_candidate"] = candidates.front();
  result["header_candidates"] = std::move(candidates);
  return result;
}

}  // namespace agent::analyzer
