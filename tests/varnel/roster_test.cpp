// Roster parsing: header and period detection, row checks, student numbers,
// duplicates, and the opening of (possibly encrypted) workbooks.
#include <gtest/gtest.h>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/varnel/roster.h"
#include "agent/varnel/workbook.h"
#include "support/temp_folder.h"

namespace agent::varnel {
namespace {

using Rows = std::vector<std::vector<Json>>;

class VarnelRosterTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;

  std::string workbook(const std::vector<platform::XlsxSheet>& sheets) {
    const auto path = folder / "roster.xlsx";
    platform::write_xlsx_workbook(path, sheets);
    return read_file_bytes(path);
  }

  static FailureKind kind_of(const std::function<void()>& run, std::string& message) {
    try {
      run();
    } catch (const Failure& failure) {
      message = failure.what();
      return failure.kind();
    }
    message.clear();
    return FailureKind::internal;
  }
};

TEST_F(VarnelRosterTest, SecondSheetWithTitleRowsAndRowChecks) {
  Rows roster = {
      {"2025학년도 2학기 공동교육과정 수강생 명단"},
      {},
      {"작성일", "2025-03-02"},
      {"( 재적교 )", "운영교", "운영 유형", "강좌명", "학년", "학급", "출석번호", "성명"},
      {"인천 ○○ 고등학교", "인천△△고", "공동교육과정", "심화 수학Ⅰ", 2.0, 3, 7, "김하늘"},
      {"인천○○고등학교", "인천△△고", "공동교육과정", "심화수학Ⅰ", "2", "3", "7", "김하늘"},
      {"인천○○고등학교", "인천△△고", "공동교육과정", "물리학 실험", 2, 3, 7, "김하늘"},
      {"다른고등학교", "인천△△고", "공동교육과정", "물리학 실험", 0, 1, 1, "남학생"},
      {"인천○○고등학교", "인천△△고", "공동교육과정", "물리학 실험", 0, 1, 1, "영학년"},
      {"인천○○고등학교", "인천△△고", "공동교육과정", "물리학 실험", 1, "3반", 1, "반글자"},
      {"인천○○고등학교", "인천△△고", "공동교육과정", "물리학 실험", 1, 2, "inf", "무한대"},
      {"인천○○고등학교", "", "공동교육과정", "물리학 실험", 1, 2, 3, "학교없음"},
      {"", "인천△△고", "공동교육과정", "물리학 실험", 1, 2, 4, "빈학교"},
  };
  const std::string bytes = workbook({{"표지", {{"바넬 명단"}, {"1학기"}}}, {"명단", roster}});
  // The file name's semester wins over the sheet title's.
  Json parsed = parse_varnel_roster(bytes, "", "2025학년도 1학기 바넬.xlsx", "인천○○고등학교");
  EXPECT_EQ(parsed["period_key"], "2025-1");
  EXPECT_EQ(parsed["sheet_name"], "명단");
  EXPECT_EQ(parsed["header_row"], 4);
  ASSERT_EQ(parsed["registrations"].size(), 2u) << parsed.dump();
  const Json& first = parsed["registrations"][0];
  EXPECT_EQ(first["student_id"], "20307");
  EXPECT_EQ(first["grade"], 2);
  EXPECT_EQ(first["match_key"], "인천△△고|공동교육과정|심화수학ⅰ");
  EXPECT_EQ(first["student_school"], "인천 ○○ 고등학교");
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"student_id", "name", "grade", "class_number", "student_number",
                                            "student_school", "center_school", "course_type", "course_name",
                                            "match_key"}));
  EXPECT_EQ(parsed["registrations"][1]["course_name"], "물리학 실험");
  EXPECT_EQ(parsed["registration_rows"], Json::array({5, 7}));
  const Json expected_skips = Json::array({{{"row", 9}, {"reason", "학년 값이 올바르지 않습니다: 0"}},
                                           {{"row", 10}, {"reason", "반 값이 올바르지 않습니다: 3반"}},
                                           {{"row", 11}, {"reason", "번호 값이 올바르지 않습니다: inf"}},
                                           {{"row", 12}, {"reason", "이름, 중심학교 또는 강좌명이 비어 있습니다."}}});
  EXPECT_EQ(parsed["skipped_rows"], expected_skips);

  // Without the file name the title decides.
  EXPECT_EQ(parse_varnel_roster(bytes, "", "명단.xlsx", "인천○○고등학교")["period_key"], "2025-2");
}

// A student number holds the grade in one digit and the class and number in
// two each; parts beyond that would compose numbers of other students (grade
// 1, class 1, number 123 and grade 10, class 11, number 23 both "101123"), so
// such rows are skipped like any other bad number.
TEST_F(VarnelRosterTest, PartsBeyondAStudentNumberAreSkipped) {
  Rows roster = {
      {"재적교", "운영교", "유형", "강좌명", "학년", "반", "번호", "성명"},
      {"○○고", "△△고", "공동", "심화 수학Ⅰ", 3, 99, 99, "끝번호"},
      {"○○고", "△△고", "공동", "심화 수학Ⅰ", 1, 1, 123, "백번대"},
      {"○○고", "△△고", "공동", "심화 수학Ⅰ", 10, 11, 23, "십학년"},
      {"○○고", "△△고", "공동", "심화 수학Ⅰ", 2, 100, 1, "백반"},
  };
  const Json parsed = parse_varnel_roster(workbook({{"명단", roster}}), "", "2025학년도 1학기.xlsx", "○○고");
  ASSERT_EQ(parsed["registrations"].size(), 1u) << parsed.dump();
  EXPECT_EQ(parsed["registrations"][0]["student_id"], "39999");
  const Json expected_skips = Json::array({{{"row", 3}, {"reason", "번호 값이 올바르지 않습니다: 123"}},
                                           {{"row", 4}, {"reason", "학년 값이 올바르지 않습니다: 10"}},
                                           {{"row", 5}, {"reason", "반 값이 올바르지 않습니다: 100"}}});
  EXPECT_EQ(parsed["skipped_rows"], expected_skips);
}

TEST_F(VarnelRosterTest, Failures) {
  const Rows header = {{"소속학교", "중심학교", "유형", "강좌명", "학년", "반", "번호", "이름"}};
  std::string message;
  struct Case {
    std::string bytes;
    std::string file_name;
    FailureKind kind;
    std::string message;
  } cases[] = {
      {workbook({{"S", {{"소속학교", "중심학교", "강좌명", "학년", "반", "번호", "이름"}}}}), "2025학년도 1학기.xlsx",
       FailureKind::input,
       "학생 명단의 머리글을 찾지 못했습니다. 중심학교, 강좌명, 소속학교, 학년, 반, 번호, 이름 열을 확인해 주세요."},
      {workbook({{"S", header}}), "1학기.xlsx", FailureKind::input, "명단에서 학년도를 확인하지 못했습니다."},
      {workbook({{"S", header}}), "2025학년도.xlsx", FailureKind::input, "명단에서 학기를 확인하지 못했습니다."},
      {workbook({{"S", header}}), "2025학년도 1학기.xlsx", FailureKind::input, "명단에서 가나고 학생을 찾지 못했습니다."},
      {"", "x.xlsx", FailureKind::input, "바넬 학생 명단 파일이 비어 있습니다."},
      {std::string(VARNEL_MAX_WORKBOOK_BYTES + 1, 'x'), "x.xlsx", FailureKind::input,
       "바넬 학생 명단은 30MB를 넘을 수 없습니다."},
      {"this is not a workbook", "x.xlsx", FailureKind::permission, "암호화된 파일의 비밀번호를 입력해 주세요."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of([&] { parse_varnel_roster(c.bytes, "", c.file_name, "가나고"); }, message), c.kind)
        << c.message;
    EXPECT_EQ(message, c.message);
  }
  // At the limit the payload is looked at (and here is no workbook).
  EXPECT_EQ(kind_of([&] { open_varnel_workbook(std::string(VARNEL_MAX_WORKBOOK_BYTES, 'x'), ""); }, message),
            FailureKind::permission);
  // Decrypted workbooks are read in memory, by the same rules as files.
  const std::string bytes = workbook({{"S", header}, {"T", {{"2.0", 3, true}}}});
  const auto from_memory = platform::read_all_xlsx_sheets_in_memory(bytes);
  const auto from_file = platform::read_all_sheets(folder / "roster.xlsx");
  ASSERT_EQ(from_memory.size(), 2u);
  EXPECT_EQ(from_memory[1].rows, from_file[1].rows);
  EXPECT_EQ(from_memory[1].name, "T");
  EXPECT_THROW(platform::read_all_xlsx_sheets_in_memory(bytes.substr(0, bytes.size() / 2)), Failure);
  // An unencrypted workbook opens whatever password comes with it.
  EXPECT_EQ(open_varnel_workbook(workbook({{"S", header}}), "비밀번호").front().rows.size(), 1u);
}

}  // namespace
}  // namespace agent::varnel
