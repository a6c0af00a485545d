#include "agent/varnel/roster.h"

#include <algorithm>
#include <unordered_set>

#include "agent/core/failure.h"
#include "agent/core/text_forms.h"
#include "agent/core/utf8.h"
#include "agent/varnel/varnel_text.h"
#include "agent/varnel/workbook.h"

namespace agent::varnel {
namespace {

struct FieldAliases {
  RosterField field;
  std::vector<std::string_view> aliases;
  std::vector<std::string_view> also;  // further headers that mean the field
  std::vector<std::string_view> long_aliases = {};  // of two characters or more, longest first
};

size_t code_points(std::string_view text);

const std::vector<FieldAliases>& roster_aliases() {
  static const std::vector<FieldAliases> table = [] {
    std::vector<FieldAliases> fields = {
        {RosterField::course_type, {"유형", "운영유형"}, {}},
        {RosterField::center_school, {"운영교", "운영학교", "중심학교"}, {}},
        {RosterField::course_name, {"강좌명", "과목명"}, {}},
        {RosterField::student_school, {"재적교", "소속학교", "학생소속학교"}, {}},
        {RosterField::grade, {"학년"}, {"학년", "재학학년", "학생학년"}},
        {RosterField::class_number, {"반", "학급"}, {"반", "학급", "반번호", "학급반", "학생반"}},
        {RosterField::student_number, {"번호", "출석번호"}, {"번호", "출석번호", "학생번호"}},
        {RosterField::name, {"성명", "이름", "학생명"}, {}},
    };
    for (FieldAliases& entry : fields) {
      for (std::string_view alias : entry.aliases) {
        if (code_points(alias) >= 2) entry.long_aliases.push_back(alias);
      }
      std::stable_sort(entry.long_aliases.begin(), entry.long_aliases.end(),
                       [](std::string_view a, std::string_view b) { return code_points(a) > code_points(b); });
    }
    return fields;
  }();
  return table;
}

size_t code_points(std::string_view text) { return utf8_decode(text).size(); }

constexpr const char* HEADER_MISSING_MESSAGE =
    "학생 명단의 머리글을 찾지 못했습니다. 중심학교, 강좌명, 소속학교, 학년, 반, 번호, 이름 열을 확인해 주세요.";

// The first occurrence of "<prefix digits><suffix>" where the digits before
// `suffix` satisfy `digits_ok`: the text before the suffix of `width` bytes.
std::optional<std::string> find_before(std::string_view text, std::string_view suffix, size_t width,
                                       bool (*digits_ok)(std::string_view)) {
  size_t from = 0;
  while (true) {
    const size_t at = text.find(suffix, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (at >= width && digits_ok(text.substr(at - width, width))) return std::string(text.substr(at - width, width));
    from = at + 1;
  }
}

bool is_school_year(std::string_view digits) {
  return digits[0] == '2' && digits[1] == '0' && digits[2] >= '0' && digits[2] <= '9' && digits[3] >= '0' &&
         digits[3] <= '9';
}

bool is_semester(std::string_view digit) { return digit[0] == '1' || digit[0] == '2'; }

}  // namespace

std::optional<RosterField> varnel_roster_header_field(std::string_view cell) {
  const std::string header = normalize_varnel_roster_header(cell);
  if (header.empty()) return std::nullopt;
  for (const FieldAliases& entry : roster_aliases()) {
    for (std::string_view alias : entry.aliases) {
      if (header == alias) return entry.field;
    }
    for (std::string_view alias : entry.long_aliases) {
      if (header.find(alias) != std::string::npos || alias.find(header) != std::string_view::npos) return entry.field;
    }
    for (std::string_view also : entry.also) {
      if (header == also) return entry.field;
    }
  }
  return std::nullopt;
}

RosterHeader find_varnel_roster_header(const std::vector<platform::SheetGrid>& sheets) {
  for (size_t sheet = 0; sheet < sheets.size(); ++sheet) {
    const auto& rows = sheets[sheet].rows;
    const size_t last = std::min<size_t>(rows.size(), 50);
    for (size_t r = 0; r < last; ++r) {
      std::array<std::optional<size_t>, ROSTER_FIELD_COUNT> found;
      size_t count = 0;
      for (size_t c = 0; c < rows[r].size(); ++c) {
        if (rows[r][c].empty()) continue;
        const std::optional<RosterField> field = varnel_roster_header_field(rows[r][c]);
        if (!field) continue;
        auto& slot = found[static_cast<size_t>(*field)];
        if (!slot) {
          slot = c;
          ++count;
        }
      }
      if (count == ROSTER_FIELD_COUNT) {
        RosterHeader header;
        header.sheet = sheet;
        header.header_row = r + 1;
        for (size_t f = 0; f < ROSTER_FIELD_COUNT; ++f) header.columns[f] = *found[f];
        return header;
      }
    }
  }
  throw Failure(FailureKind::input, HEADER_MISSING_MESSAGE);
}

std::string_view varnel_roster_cell(const std::vector<std::string>& row, const RosterHeader& header,
                                    RosterField field) {
  const size_t column = header.columns[static_cast<size_t>(field)];
  return column < row.size() ? std::string_view(row[column]) : std::string_view();
}

std::pair<int64_t, int64_t> detect_varnel_roster_period(std::string_view file_name, const platform::SheetGrid& sheet,
                                                        size_t header_row) {
  std::string joined(file_name);
  const size_t last = std::min<size_t>({header_row, size_t{15}, sheet.rows.size()});
  for (size_t r = 0; r < last; ++r) {
    for (const std::string& cell : sheet.rows[r]) {
      if (is_blank_text(cell)) continue;
      joined += ' ';
      joined += cell;
    }
  }
  const std::string text = without_whitespace(joined);
  const std::optional<std::string> year = find_before(text, "학년도", 4, is_school_year);
  if (!year) throw Failure(FailureKind::input, "명단에서 학년도를 확인하지 못했습니다.");
  const std::optional<std::string> semester = find_before(text, "학기", 1, is_semester);
  if (!semester) throw Failure(FailureKind::input, "명단에서 학기를 확인하지 못했습니다.");
  return {std::stoll(*year), std::stoll(*semester)};
}

Json parse_varnel_roster(std::string_view payload, std::string_view password, std::string_view file_name,
                         std::string_view school_name) {
  return parse_varnel_roster_sheets(open_varnel_workbook(payload, password), file_name, school_name);
}

Json parse_varnel_roster_sheets(const std::vector<platform::SheetGrid>& sheets, std::string_view file_name,
                                std::string_view school_name) {
  const RosterHeader header = find_varnel_roster_header(sheets);
  const platform::SheetGrid& sheet = sheets[header.sheet];
  const auto [school_year, semester] = detect_varnel_roster_period(file_name, sheet, header.header_row);
  const std::string target_school = normalize_varnel_value(school_name);

  Json registrations = Json::array();
  Json skipped = Json::array();
  Json registration_rows = Json::array();
  std::unordered_set<std::string> seen;  // student number and match key
  for (size_t r = header.header_row; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    const int64_t excel_row = static_cast<int64_t>(r) + 1;
    const std::string student_school = display_text(varnel_roster_cell(row, header, RosterField::student_school));
    if (student_school.empty() || normalize_varnel_value(student_school) != target_school) continue;
    // Each part within the range that a student number can hold, so that
    // the number composed below is the student's own.
    int64_t numbers[3];
    const struct {
      RosterField field;
      const char* name;
      int64_t maximum;
    } number_fields[3] = {{RosterField::grade, "학년", STUDENT_GRADE_MAX},
                          {RosterField::class_number, "반", STUDENT_CLASS_MAX},
                          {RosterField::student_number, "번호", STUDENT_NUMBER_MAX}};
    bool numbers_ok = true;
    for (size_t i = 0; i < 3 && numbers_ok; ++i) {
      try {
        numbers[i] = varnel_integer(varnel_roster_cell(row, header, number_fields[i].field), number_fields[i].name,
                                    number_fields[i].maximum);
      } catch (const Failure& failure) {
        skipped.push_back(Json{{"row", excel_row}, {"reason", failure.what()}});
        numbers_ok = false;
      }
    }
    if (!numbers_ok) continue;
    std::string name = display_text(varnel_roster_cell(row, header, RosterField::name));
    std::string center_school = display_text(varnel_roster_cell(row, header, RosterField::center_school));
    std::string course_type = display_text(varnel_roster_cell(row, header, RosterField::course_type));
    std::string course_name = display_text(varnel_roster_cell(row, header, RosterField::course_name));
    if (name.empty() || center_school.empty() || course_name.empty()) {
      skipped.push_back(Json{{"row", excel_row}, {"reason", "이름, 중심학교 또는 강좌명이 비어 있습니다."}});
      continue;
    }
    std::string student_id = compose_student_number(numbers[0], numbers[1], numbers[2]);
    std::string match_key = make_varnel_match_key(center_school, course_type, course_name);
    if (!seen.insert(student_id + '\n' + match_key).second) continue;
    Json registration = Json::object();
    registration["student_id"] = std::move(student_id);
    registration["name"] = std::move(name);
    registration["grade"] = numbers[0];
    registration["class_number"] = numbers[1];
    registration["student_number"] = numbers[2];
    registration["student_school"] = student_school;
    registration["center_school"] = std::move(center_school);
    registration["course_type"] = std::move(course_type);
    registration["course_name"] = std::move(course_name);
    registration["match_key"] = std::move(match_key);
    registrations.push_back(std::move(registration));
    registration_rows.push_back(excel_row);
  }
  if (registrations.empty()) {
    throw Failure(FailureKind::input, "명단에서 " + std::string(school_name) + " 학생을 찾지 못했습니다.");
  }
  return Json{{"academic_year", school_year},
              {"semester", semester},
              {"period_key", varnel_period_key(school_year, semester)},
              {"sheet_name", sheet.name},
              {"header_row", static_cast<int64_t>(header.header_row)},
              {"registrations", std::move(registrations)},
              {"skipped_rows", std::move(skipped)},
              {"registration_rows", std::move(registration_rows)}};
}

}  // namespace agent::varnel
