#include "agent/analyzer/reading/header_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "agent/core/failure.h"
#include "agent/core/text_lists.h"
#include "agent/core/utf8.h"

namespace agent::analyzer {
namespace {

constexpr size_t kHeaderSearchRows = 30;
constexpr const char* kBadHeaderRow = "선택한 헤더 행이 올바르지 않습니다.";

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The comparison forms of every word that marks a header row. The class and
// attendance-number aliases are deliberately not among them.
const TextSet& header_words() {
  static const TextSet words = [] {
    TextSet set;
    for (AliasList list : {AliasList(ID_CANDIDATES), AliasList(NAME_CANDIDATES), AliasList(GRADE_CANDIDATES),
                           AliasList(ADMISSION_YEAR_CANDIDATES), AliasList(CAREER_CANDIDATES),
                           AliasList(UNIV_CANDIDATES), AliasList(MAJOR_CANDIDATES), AliasList(COURSE_CANDIDATES)}) {
      for (std::string_view alias : list) set.insert(normalize_text(alias));
    }
    for (std::string_view word : {"대학명", "학과명", "추천과목", "구분", "권장수강학년", "자료구분", "원문", "비고",
                                  "관심키워드"}) {
      set.insert(normalize_text(word));
    }
    return set;
  }();
  return words;
}

size_t grid_width(const CellGrid& grid) {
  size_t width = 0;
  for (const auto& row : grid) width = std::max(width, row.size());
  return width;
}

bool row_is_blank(const std::vector<std::string>& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return is_blank_text(cell); });
}

size_t checked_header_row(const CellGrid& grid, std::optional<int64_t> header_row) {
  int64_t row = header_row ? *header_row : static_cast<int64_t>(find_excel_header_row(grid));
  if (row < 0 || static_cast<uint64_t>(row) >= grid.size()) throw Failure(kBadHeaderRow);
  return static_cast<size_t>(row);
}

std::vector<std::string> header_texts(const std::vector<std::string>& header, size_t width) {
  std::vector<std::string> texts(header.begin(), header.end());
  texts.resize(width);
  return texts;
}

// True for an optional sign followed by one or more decimal digits, with
// optional white space around: an integer, however large.
bool is_integer_pattern(std::string_view text) {
  std::string_view rest = display_text_view(text);
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::u32string code_points = utf8_decode(rest);
  return std::all_of(code_points.begin(), code_points.end(),
                     [](char32_t cp) { return unicode_digit_value(cp) >= 0; });
}

}  // namespace

// ---- HeaderTable ------------------------------------------------------------

HeaderTable::HeaderTable(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {
  index_.reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) index_.emplace(columns_[i], i);
}

std::optional<size_t> HeaderTable::column_index(std::string_view column) const {
  auto found = index_.find(column);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

const std::string& HeaderTable::cell(size_t row, std::string_view column) const {
  static const std::string empty;
  auto found = index_.find(column);
  if (found == index_.end()) return empty;
  return rows_[row][found->second];
}

// ---- Header detection and names ---------------------------------------------

size_t find_excel_header_row(const CellGrid& grid) {
  const TextSet& words = header_words();
  size_t best_row = 0;
  size_t best_score = 0;
  std::string form;
  std::vector<std::string_view> found;  // distinct header words of the row
  size_t rows = std::min(grid.size(), kHeaderSearchRows);
  for (size_t r = 0; r < rows; ++r) {
    found.clear();
    for (const std::string& cell : grid[r]) {
      form.clear();
      append_normalized_text(cell, form);
      if (form.empty()) continue;
      auto word = words.find(form);
      if (word == words.end()) continue;
      if (std::find(found.begin(), found.end(), std::string_view(*word)) == found.end()) found.push_back(*word);
    }
    if (found.size() > best_score) {
      best_score = found.size();
      best_row = r;
    }
  }
  return best_score >= 2 ? best_row : 0;
}

std::vector<std::string> make_unique_headers(const std::vector<std::string>& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> counts;  // per header text
  TextSet given;                                                               // every name handed out
  for (size_t column = 0; column < headers.size(); ++column) {
    std::string name = display_text(headers[column]);
    if (name.empty()) name = "Unnamed:" + std::to_string(column);
    auto count = counts.find(name);
    if (count == counts.end() && !given.contains(name)) {
      counts.emplace(name, 0);
      given.insert(name);
      names.push_back(std::move(name));
      continue;
    }
    if (count == counts.end()) count = counts.emplace(name, 0).first;
    std::string unique;
    do {
      ++count->second;
      unique = name + "_" + std::to_string(count->second);
    } while (given.contains(unique));
    given.insert(unique);
    names.push_back(std::move(unique));
  }
  return names;
}

// ---- Building tables --------------------------------------------------------

HeaderTable build_header_table(const CellGrid& grid, std::optional<int64_t> header_row) {
  size_t header = checked_header_row(grid, header_row);
  size_t width = grid_width(grid);
  std::vector<std::string> columns = make_unique_headers(header_texts(grid[header], width));
  std::vector<std::vector<std::string>> rows;
  for (size_t r = header + 1; r < grid.size(); ++r) {
    if (row_is_blank(grid[r])) continue;
    rows.push_back(grid[r]);
    rows.back().resize(width);
  }
  return HeaderTable(std::move(columns), std::move(rows));
}

HeaderTable build_header_table(CellGrid&& grid, std::optional<int64_t> header_row) {
  size_t header = checked_header_row(grid, header_row);
  size_t width = grid_width(grid);
  std::vector<std::string> columns = make_unique_headers(header_texts(grid[header], width));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(grid.size() - header - 1);
  for (size_t r = header + 1; r < grid.size(); ++r) {
    if (row_is_blank(grid[r])) continue;
    rows.push_back(std::move(grid[r]));
    rows.back().resize(width);
  }
  grid.clear();
  return HeaderTable(std::move(columns), std::move(rows));
}

// ---- Finding columns --------------------------------------------------------

std::optional<std::string> find_column(const std::vector<std::string>& columns, AliasList aliases, bool required) {
  std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> by_form;
  by_form.reserve(columns.size());
  for (const std::string& column : columns) by_form[normalize_text(column)] = &column;  // later column wins
  std::string form;
  for (std::string_view alias : aliases) {
    form.clear();
    append_normalized_text(alias, form);
    auto found = by_form.find(form);
    if (found != by_form.end()) return *found->second;
  }
  if (!required) return std::nullopt;
  throw Failure("필수 열을 찾지 못했습니다: " + join_texts(aliases, ", ") + "\n\n현재 읽은 파일의 열 목록:\n" +
                join_texts(columns, ", "));
}

std::optional<std::string> find_column(const HeaderTable& table, AliasList aliases, bool required) {
  return find_column(table.columns(), aliases, required);
}

std::optional<std::string> mapped_table_column(const std::vector<std::string>& columns, const Json& mapping,
                                               std::string_view field, bool required) {
  const std::string name(field);
  const Json* value = nullptr;
  if (mapping.is_object()) {
    auto found = mapping.find(name);
    if (found != mapping.end()) value = &*found;
  }
  if (value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
    if (required) throw Failure(name + " 열이 선택되지 않았습니다.");
    return std::nullopt;
  }
  const Failure invalid(name + " 열 번호가 올바르지 않습니다.");
  const Failure outside(name + " 열이 파일 범위를 벗어났습니다.");
  int64_t position = 0;
  if (value->is_number_integer()) {
    position = value->get<int64_t>();
  } else if (value->is_number_unsigned()) {
    // Above the signed range: an integer, but surely outside the file.
    if (value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw outside;
    position = static_cast<int64_t>(value->get<uint64_t>());
  } else if (value->is_number_float()) {
    double number = value->get<double>();
    if (!std::isfinite(number)) throw invalid;
    double whole = std::trunc(number);
    if (whole < 0 || whole >= static_cast<double>(columns.size())) throw outside;
    position = static_cast<int64_t>(whole);
  } else if (value->is_string()) {
    std::optional<int64_t> parsed = read_integer_text(value->get_ref<const std::string&>());
    if (!parsed) {
      if (is_integer_pattern(value->get_ref<const std::string&>())) throw outside;
      throw invalid;
    }
    position = *parsed;
  } else {
    throw invalid;
  }
  if (position < 0 || static_cast<uint64_t>(position) >= columns.size()) throw outside;
  return columns[static_cast<size_t>(position)];
}

std::optional<std::string> mapped_table_column(const HeaderTable& table, const Json& mapping,
                                               std::string_view field, bool required) {
  return mapped_table_column(table.columns(), mapping, field, required);
}

}  // namespace agent::analyzer
