#include "agent/analyzer/recommendations/recommendations.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/analyzer/reading/excel_reading.h"
#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/platform/user_folders.h"

namespace agent::analyzer {
namespace {

// Comparison forms of one database row.
struct RowKeys {
  std::string university;
  std::string department;
  std::string course;
  bool common = false;  // valid for every university
};

bool is_ignored_subject(std::string_view course_key) {
  for (std::string_view subject : IGNORE_RECOMMEND_SUBJECTS) {
    if (course_key == subject) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A value that Python-minded producers of the answer would call true: a
// true boolean, a non-zero number, a non-empty text, array or object.
bool is_set(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  if (found == object.end()) return false;
  const Json& value = *found;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

int confidence_threshold(const Json& ai_settings) {
  const auto value = read_whole_number(json_member(ai_settings, "confidence_threshold"));
  return value ? static_cast<int>(std::clamp<int64_t>(*value, -1000000, 1000000)) : DEFAULT_AI_CONFIDENCE_THRESHOLD;
}

}  // namespace

HeaderTable load_recommendation_df(const std::filesystem::path& path) {
  HeaderTable read;
  try {
    read = read_excel(path, RECOMMENDATION_SHEET);
  } catch (const std::exception&) {
    read = read_excel(path, size_t{0});
  }
  for (std::string_view column : RECOMMENDATION_REQUIRED_COLUMNS) {
    if (!read.has_column(column)) {
      throw Failure(FailureKind::input, "추천과목 DB에 '" + std::string(column) + "' 열이 없습니다.");
    }
  }

  std::vector<std::string> columns = read.columns();
  size_t added = 0;
  for (std::string_view column : RECOMMENDATION_OPTIONAL_COLUMNS) {
    if (!read.has_column(column)) {
      columns.emplace_back(column);
      ++added;
    }
  }
  const size_t course_column = *read.column_index("추천과목");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(read.row_count());
  for (size_t row = 0; row < read.row_count(); ++row) {
    const std::string& course = read.cell(row, course_column);
    if (is_ignored_subject(normalize_text(course)) || display_text_view(course).empty()) continue;
    std::vector<std::string> cells = read.rows()[row];
    cells.resize(cells.size() + added);
    rows.push_back(std::move(cells));
  }
  return HeaderTable(std::move(columns), std::move(rows));
}

// ---- The index ----------------------------------------------------------

struct RecommendationIndex::Rep {
  const HeaderTable* table = nullptr;
  std::vector<RowKeys> keys;
  // Department comparison form -> its rows, in database order.
  std::unordered_map<std::string, std::vector<size_t>> rows_by_department;
  std::vector<CandidateEntry> candidates;
  // Output columns: the database's, plus the match source unless present.
  std::vector<std::string> columns;
  size_t source_column = 0;
};

RecommendationIndex::RecommendationIndex(const HeaderTable& table) : rep_(std::make_unique<Rep>()) {
  Rep& rep = *rep_;
  rep.table = &table;
  const auto university_column = table.column_index("대학명");
  const auto department_column = table.column_index("학과명");
  const auto course_column = table.column_index("추천과목");
  const auto kind_column = table.column_index("자료구분");
  rep.keys.resize(table.row_count());
  for (size_t row = 0; row < table.row_count(); ++row) {
    RowKeys& keys = rep.keys[row];
    if (university_column) keys.university = normalize_text(table.cell(row, *university_column));
    if (department_column) keys.department = normalize_text(table.cell(row, *department_column));
    if (course_column) keys.course = normalize_text(table.cell(row, *course_column));
    bool common = is_common_university(keys.university);
    if (!common && kind_column) {
      const std::string kind = normalize_text(table.cell(row, *kind_column));
      common = contains(kind, "공통") || contains(kind, "학과별");
    }
    keys.common = common;
    rep.rows_by_department[keys.department].push_back(row);
  }
  rep.candidates = distinct_candidate_entries(table);
  rep.columns = table.columns();
  if (const auto existing = table.column_index(MATCH_SOURCE_COLUMN)) {
    rep.source_column = *existing;
  } else {
    rep.source_column = rep.columns.size();
    rep.columns.emplace_back(MATCH_SOURCE_COLUMN);
  }
}

RecommendationIndex::~RecommendationIndex() = default;

const HeaderTable& RecommendationIndex::table() const { return *rep_->table; }

// ---- Look-ups -----------------------------------------------------------

namespace {

// Rows of the table with their match source, as output rows.
struct Picked {
  size_t row;
  std::string source;
};

// The output columns: the database's, plus the match source unless present.
struct OutputShape {
  const HeaderTable* table;
  const std::vector<std::string>* columns;
  size_t source_column;
};

StudentRecommendations answer(const OutputShape& shape, const std::vector<Picked>& picked, std::string basis) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(picked.size());
  for (const Picked& pick : picked) {
    std::vector<std::string> cells = shape.table->rows()[pick.row];
    cells.resize(shape.columns->size());
    cells[shape.source_column] = pick.source;
    rows.push_back(std::move(cells));
  }
  return {HeaderTable(*shape.columns, std::move(rows)), std::move(basis), {}};
}

}  // namespace

StudentRecommendations get_recommendations_for_student(const RecommendationIndex& index,
                                                       std::string_view university, std::string_view department,
                                                       const Json& ai_settings, Json* cache,
                                                       AiRunCircuit* circuit, const StudentLeakGuard& guard) {
  const RecommendationIndex::Rep& rep = *index.rep_;
  const OutputShape shape{rep.table, &rep.columns, rep.source_column};
  const std::string wished_university = normalize_text(university);
  const std::string wished_department = normalize_text(department);
  if (wished_department.empty()) return answer(shape, {}, std::string(MATCH_BASIS_UNMATCHED));

  static const std::vector<size_t> no_rows;
  const auto found = rep.rows_by_department.find(wished_department);
  const std::vector<size_t>& department_rows = found == rep.rows_by_department.end() ? no_rows : found->second;

  // Direct rows: of the wished university, or of every university.
  struct Direct {
    size_t row;
    bool of_university;
  };
  std::vector<Direct> direct;
  for (size_t row : department_rows) {
    const RowKeys& keys = rep.keys[row];
    const bool of_university = keys.university == wished_university;
    if (of_university || keys.common) direct.push_back({row, of_university});
  }

  if (!direct.empty()) {
    // By course, then the wished university's rows before common rows;
    // the sort is stable, so ties keep database order.
    std::stable_sort(direct.begin(), direct.end(), [&](const Direct& a, const Direct& b) {
      const std::string& course_a = rep.keys[a.row].course;
      const std::string& course_b = rep.keys[b.row].course;
      if (course_a != course_b) return course_a < course_b;
      return a.of_university && !b.of_university;
    });
    std::vector<Picked> picked;
    std::unordered_set<std::string_view> courses;
    bool any_university = false, any_common = false;
    for (const Direct& entry : direct) {
      if (!courses.insert(rep.keys[entry.row].course).second) continue;
      picked.push_back({entry.row, std::string(entry.of_university ? MATCH_BASIS_UNIVERSITY : MATCH_BASIS_COMMON)});
      (entry.of_university ? any_university : any_common) = true;
    }
    std::string basis(any_university && any_common ? MATCH_BASIS_BOTH
                      : any_university             ? MATCH_BASIS_UNIVERSITY
                                                   : MATCH_BASIS_COMMON);
    return answer(shape, picked, std::move(basis));
  }

  // No direct rows: ask the model, or its cached answer, which entry is meant.
  const std::string key = make_ai_cache_key(university, department);
  Json ai_result = Json::object();
  if (cache != nullptr && cache->is_object() && cache->contains(key)) {
    ai_result = (*cache)[key];
  } else if (is_ai_matching_enabled(ai_settings)) {
    // Once the run's proxy has failed, every later match fails at once with
    // its message: ranking the whole database for it (about a millisecond
    // per student over a few thousand entries) would buy nothing. Such
    // answers are not cached, so without this every student of an unmatched
    // wish would pay the ranking again.
    const std::optional<std::string> failed = circuit != nullptr ? circuit->failure() : std::nullopt;
    if (failed && !rep.candidates.empty()) {
      ai_result = Json{{"matched", false}, {"error", *failed}};
    } else {
      const Json candidates =
          build_ai_candidate_pairs(rep.candidates, university, department, AI_CANDIDATE_LIMIT);
      ai_result = ai_match_university_department(ai_settings, university, department, candidates, circuit, guard);
      if (cache != nullptr && ai_result.is_object() && !ai_result.empty() && !is_set(ai_result, "error")) {
        if (!cache->is_object()) *cache = Json::object();
        (*cache)[key] = ai_result;
      }
    }
  }
  if (!ai_result.is_object()) ai_result = Json::object();
  const std::string ai_error = is_set(ai_result, "error") ? json_to_text(ai_result["error"]) : std::string();

  if (is_set(ai_result, "disabled")) return answer(shape, {}, std::string(MATCH_BASIS_AI_DISABLED));

  const Json& matched_value = json_member(ai_result, "matched");
  const bool matched = matched_value.is_boolean() && matched_value.get<bool>();
  const int64_t confidence = read_whole_number(json_member(ai_result, "confidence")).value_or(0);
  const std::string ai_university = display_text(json_member(ai_result, "university"));
  const std::string ai_department = display_text(json_member(ai_result, "department"));
  const std::string reason = display_text(json_member(ai_result, "reason"));

  if (matched && confidence >= confidence_threshold(ai_settings) && !ai_department.empty()) {
    const std::string university_key = normalize_text(ai_university);
    const std::string department_key = normalize_text(ai_department);
    const auto rows = rep.rows_by_department.find(department_key);
    if (rows != rep.rows_by_department.end()) {
      const std::string source = "AI매칭 " + std::to_string(confidence) + "점";
      std::vector<Picked> picked;
      std::unordered_set<std::string_view> courses;
      for (size_t row : rows->second) {
        if (rep.keys[row].university != university_key) continue;
        if (!courses.insert(rep.keys[row].course).second) continue;
        picked.push_back({row, source});
      }
      if (!picked.empty()) {
        std::string basis = "AI매칭: " + ai_university + " " + ai_department + " (" + std::to_string(confidence) + "점";
        if (!reason.empty()) basis += ", " + reason;
        basis += ")";
        return answer(shape, picked, std::move(basis));
      }
    }
  }
  StudentRecommendations unmatched = answer(shape, {}, std::string(MATCH_BASIS_UNMATCHED));
  unmatched.ai_error = ai_error;
  return unmatched;
}

StudentRecommendations get_recommendations_for_student(const HeaderTable& table, std::string_view university,
                                                       std::string_view department, const Json& ai_settings,
                                                       Json* cache, AiRunCircuit* circuit,
                                                       const StudentLeakGuard& guard) {
  const RecommendationIndex index(table);
  return get_recommendations_for_student(index, university, department, ai_settings, cache, circuit, guard);
}

// ---- The match cache ----------------------------------------------------

std::string make_ai_cache_key(std::string_view university, std::string_view department) {
  return normalize_text(university) + "||" + normalize_text(department);
}

std::filesystem::path default_ai_match_cache_path() {
  return platform::executable_folder() / "config" / "ai_match_cache.json";
}

Json load_ai_match_cache(const std::optional<std::filesystem::path>& path) {
  try {
    const std::filesystem::path file = path ? *path : default_ai_match_cache_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return Json::object();
    Json cache = parse_json(read_file_bytes(file));
    return cache.is_object() ? cache : Json::object();
  } catch (...) {
    return Json::object();
  }
}

void save_ai_match_cache(const Json& cache, const std::optional<std::filesystem::path>& path) {
  try {
    const std::filesystem::path file = path ? *path : default_ai_match_cache_path();
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    write_file_atomically(file, dump_stored_json(cache));
  } catch (...) {
    // The cache only saves requests; a run never fails for it.
  }
}

}  // namespace agent::analyzer
