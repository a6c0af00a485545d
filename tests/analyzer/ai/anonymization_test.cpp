// Student tokens, the anonymisers, the private-column test and the leak
// check, with a property test over random rosters and texts.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/analyzer/ai/ai_prompt.h"
#include "agent/analyzer/ai/anonymizers.h"
#include "agent/analyzer/ai/leak_guard.h"
#include "agent/analyzer/ai/private_columns.h"
#include "agent/analyzer/ai/student_tokens.h"
#include "agent/core/text_forms.h"
#include "support/failure_message.h"

namespace agent::analyzer {
namespace {

using agent::testing::failure_message;

Json roster(const std::vector<std::pair<std::string, std::string>>& students) {
  Json records = Json::array();
  for (const auto& [number, name] : students) records.push_back({{"student_id", number}, {"name", name}});
  return records;
}

TEST(StudentTokens, OneFreshTokenPerNumberedStudent) {
  const Json records = roster({{"20101.0", "김솔"}, {"", "번호없음"}, {"20102", "이 하나"}, {"20101", "김솔"}});
  const StudentTokenMaps maps = StudentTokenMaps::create(records);
  ASSERT_EQ(maps.tokens().size(), 3u);
  std::set<std::string> distinct(maps.tokens().begin(), maps.tokens().end());
  EXPECT_EQ(distinct.size(), 3u);
  for (const std::string& token : maps.tokens()) EXPECT_TRUE(is_student_token(token)) << token;
  // The later record with the same number takes the number; both keep their student.
  EXPECT_EQ(maps.token_for_number("20101"), maps.tokens()[2]);
  EXPECT_EQ(maps.student(maps.tokens()[0])->student_id, "20101");
  ASSERT_NE(maps.tokens_for_name("김솔"), nullptr);
  EXPECT_EQ(maps.tokens_for_name("김솔")->size(), 2u);
  EXPECT_EQ(maps.tokens_for_name("이하나")->front(), maps.tokens()[1]);
  EXPECT_EQ(maps.tokens_for_name("번호없음"), nullptr);
  EXPECT_EQ(maps.token_to_student_json()[maps.tokens()[1]], Json::parse(R"({"student_id":"20102","name":"이 하나"})"));

  // Maps may move; their anonymiser still knows the students.
  StudentTokenMaps moved = StudentTokenMaps::create(records);
  const std::string moved_token = moved.token_for_number("20102");
  StudentTokenMaps target;
  target = std::move(moved);
  EXPECT_EQ(anonymize_text_for_ai("이 하나 20102", target), moved_token + " " + moved_token);

  // Fresh tokens for every set of maps.
  const StudentTokenMaps again = StudentTokenMaps::create(records);
  EXPECT_NE(again.tokens()[0], maps.tokens()[0]);

  EXPECT_EQ(resolve_student_token(maps, Json("20102.0"), Json()), maps.tokens()[1]);
  EXPECT_EQ(resolve_student_token(maps, Json(""), Json("이하나")), maps.tokens()[1]);
  EXPECT_EQ(resolve_student_token(maps, Json(""), Json("김솔")), "");  // shared
  EXPECT_EQ(resolve_student_token(maps, Json("99999"), Json("없는학생")), "");
}

TEST(PrivateColumns, KeywordsAnywhereAndExactClassAndNumberHeaders) {
  struct Case {
    const char* header;
    bool is_private;
    bool is_label;
  };
  const Case cases[] = {
      {"학번", true, true},          {"학생 이름", true, true},      {"재학생수", true, false},
      {"보호자 연락처 010-1234-5678", true, false}, {"반", true, true}, {"번호", true, true},
      {"출석 번호", true, true},      {"No", true, true},             {"반영비율", false, false},
      {"비고", false, false},         {"", false, false},             {"물리학Ⅰ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(is_private_completed_column(c.header), c.is_private);
    EXPECT_EQ(is_private_column_label(c.header), c.is_label);
  }
}

class Anonymizers : public ::testing::Test {
 protected:
  Anonymizers()
      : maps(StudentTokenMaps::create(roster({{"2010", "박윤"},
                                              {"20101", "김솔"},
                                              {"20102", "홍길동"},
                                              {"20103", "홍길동"},
                                              {"", "최무번"}}))) {}
  std::string token(const char* number) const { return maps.token_for_number(number); }
  StudentTokenMaps maps;
};

TEST_F(Anonymizers, TextAnonymizerReplacesInsideTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string note130(130, 'x');
  const Case cases[] = {
      {"20101.0번", token("20101") + "번"},
      {"120101", "120101"},
      {"2010과 20101", token("2010") + "과 " + token("20101")},
      {"홍길동 수강", "[동명이인 이름 제거] 수강"},
      {"김 솔 물리학", token("20101") + " 물리학"},
      {"박윤·김솔", token("2010") + "·" + token("20101")},
      {"연락처 010-1234-5678 끝", "연락처 [전화번호 제거] 끝"},
      {"01012345678", "[전화번호 제거]"},
      {"메일 hong.gd@school.kr 참고", "메일 [이메일 제거] 참고"},
      {"080315-4123456입니다", "[주민번호 제거]입니다"},
      {"0803154123456", "[주민번호 제거]"},
      {"최무번 비고", "최무번 비고"},  // no number, no token
      {"  ", ""},
      {note130, note130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(anonymize_text_for_ai(c.text, maps), c.expected);
  }
}

TEST(AnonymizerScale, AWholeYearGroupOfLongNamesIsReplaced) {
  // Thousands of names with blanks allowed inside them: no pattern size
  // limit may stop the anonymiser.
  Json records = Json::array();
  for (int i = 0; i < 3000; ++i) {
    records.push_back({{"student_id", std::to_string(100000 + i)}, {"name", "남궁" + std::to_string(i) + "하늘별"}});
  }
  const StudentTokenMaps maps = StudentTokenMaps::create(records);
  EXPECT_EQ(anonymize_text_for_ai("남궁 2999 하늘별, 102999.0번", maps),
            maps.token_for_number("102999") + ", " + maps.token_for_number("102999") + "번");
}

TEST_F(Anonymizers, StructureAnonymizerLooksAtWholeCells) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string note130(130, 'y');
  const Case cases[] = {
      {"20101.0", token("20101")},
      {"김 솔", token("20101")},
      {"홍길동", "<NAME_REDACTED>"},
      {"010-1234-5678", "<PHONE_REDACTED>"},
      {"080315 4123456", "<ID_REDACTED>"},
      {"a@b.c", "<EMAIL_REDACTED>"},
      {note130, std::string(120, 'y')},
      // Contact details inside any other text are replaced too.
      {"보호자 010-1234-5678", "보호자 [전화번호 제거]"},
      {"080315-4123456입니다", "[주민번호 제거]입니다"},
      // A number or name with other text stays: the leak check stops it.
      {"20101 김솔", "20101 김솔"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(anonymize_completed_structure_value(c.value, maps), c.expected);
  }
}

TEST(LeakCheck, FindsNumbersAndNamesInEveryFormButNotInsideTokens) {
  const Json records = roster({{"20101", "김솔"}, {"1234", "한문"}});
  AiPrompt token_digits;
  token_digits.student_data(R"({"rows":[{"student_token":"STU_20101ABC"},{"v":"STU_A1234B0C"}]})");
  EXPECT_TRUE(StudentLeakGuard(records).leaks(token_digits).empty());

  struct Case {
    const char* data;
    std::set<std::string> leaks;
  };
  const Case cases[] = {
      {"비고 김솔", {"이름:김솔"}},
      {"비고 김 솔", {"이름:김솔"}},
      {"학번 20 101", {"학번:20101"}},
      {"120101번", {"학번:20101"}},
      {"STU_ABCDEF01-20101", {"학번:20101"}},
      {"한문 김솔 20101", {"이름:김솔", "이름:한문", "학번:20101"}},
      {"물리학", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    AiPrompt prompt;
    prompt.student_data(c.data);
    EXPECT_EQ(StudentLeakGuard(records).leaks(prompt), c.leaks);
  }

  // The curriculum's course list is not searched for names; the sheet is.
  const Json payload = {{"curriculum_courses", Json::array({{{"name", "한문"}}})},
                        {"known_selection_markers", Json::array({"이수"})},
                        {"rows", Json::array({"물리학"})}};
  EXPECT_NO_THROW(assert_anonymized_completed_payload(payload, roster({{"20101", "한문"}, {"20102", "이수"}})));
  Json named = payload;
  named["rows"] = Json::array({"한문"});
  EXPECT_EQ(failure_message([&] { assert_anonymized_completed_payload(named, roster({{"20101", "한문"}})); }),
            "익명화 자료에서 개인정보가 발견되었습니다: 이름:한문");
  // Numbers are searched in the reference lists too.
  Json numbered = payload;
  numbered["curriculum_courses"] = Json::array({{{"name", "20101반"}}});
  EXPECT_THROW(assert_anonymized_completed_payload(numbered, roster({{"20101", "박윤"}})), AiLeakFailure);
}

TEST(LeakCheck, NamesTheFirstTenLeaksInCodePointOrder) {
  Json records = Json::array();
  std::string text;
  const char* names[] = {"가윤", "나윤", "다윤", "라윤", "마윤", "바윤"};
  for (int i = 0; i < 6; ++i) {
    const std::string number = std::to_string(30101 + i);
    records.push_back({{"student_id", number}, {"name", names[i]}});
    text += number + " " + names[i] + " ";
  }
  const std::string message = failure_message([&] { assert_anonymized_completed_payload(Json(text), records); });
  EXPECT_EQ(message,
            "익명화 자료에서 개인정보가 발견되었습니다: 이름:가윤, 이름:나윤, 이름:다윤, 이름:라윤, 이름:마윤, "
            "이름:바윤, 학번:30101, 학번:30102, 학번:30103, 학번:30104");
}

// Random rosters (one-syllable names, names with blanks, shared names,
// short and long numbers) embedded in random Korean text in every form a
// school writes them: whatever comes out of the text anonymiser passes the
// leak check, and each token in it stands for a student that was written
// there.
TEST(AnonymizerProperty, RandomRostersInRandomTextsLeaveNothingBehind) {
  std::mt19937 random(20240301);
  const std::vector<std::string> surnames = {"김", "박", "최", "정", "강"};
  const std::vector<std::string> syllables = {"솔", "하", "윤", "서", "준", "람", "지", "현", "우", "빈"};
  const std::vector<std::string> filler = {"수강",  "과목", "비고", "물리학", " ", "  ", ", ", "(",
                                           ")",     "·",    "번",   "학기",   "/", "\n", "선택", "Ⅱ"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Json records = Json::array();
    std::vector<std::pair<std::string, std::string>> students;
    std::set<std::string> numbers;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      std::string name = (random() % 5 == 0) ? pick(syllables) : pick(surnames) + pick(syllables);
      if (random() % 3 == 0) name += pick(syllables);
      if (random() % 6 == 0 && !students.empty()) name = students[0].second;  // shared
      std::string number;
      do {
        number = std::to_string((random() % 4 == 0) ? random() % 100 : 10101 + random() % 30000);
      } while (!numbers.insert(number).second);
      students.emplace_back(number, name);
      records.push_back({{"student_id", number}, {"name", name}});
    }
    const StudentTokenMaps maps = StudentTokenMaps::create(records);

    std::string text;
    for (int piece = 0; piece < 12; ++piece) {
      text += pick(filler);
      const auto& [number, name] = students[random() % students.size()];
      switch (random() % 6) {
        case 0: text += number; break;
        case 1: text += number + ".0"; break;
        case 2: {  // the name written with blanks between its letters
          for (size_t i = 0; i < name.size(); i += 3) text += name.substr(i, 3) + (random() % 2 ? " " : "");
          break;
        }
        case 3: text += name; break;
        case 4: text += "010-" + std::to_string(1000 + random() % 9000) + "-" + std::to_string(1000 + random() % 9000); break;
        default: text += "0803" + std::to_string(10 + random() % 20) + "-4123456입니다"; break;
      }
      text += pick(filler);
      if (random() % 4 == 0) text += "수강";
    }

    const std::string out = anonymize_text_for_ai(text, maps);
    AiPrompt prompt;
    prompt.student_data(out);
    const std::set<std::string> leaks = StudentLeakGuard(records).leaks(prompt);
    EXPECT_TRUE(leaks.empty()) << "in: " << text << "\nout: " << out << "\nleak: " << *leaks.begin();

    const std::regex token_pattern("STU_[0-9A-F]{8}");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), token_pattern); it != std::sregex_iterator(); ++it) {
      const std::string token = it->str();
      const TokenStudent* student = maps.student(token);
      ASSERT_NE(student, nullptr) << token;
      const bool written = text.find(student->student_id) != std::string::npos ||
                           normalize_text(text).find(normalize_text(student->name)) != std::string::npos;
      EXPECT_TRUE(written) << token << " stands for a student not written: " << text;
    }
  }
}

}  // namespace
}  // namespace agent::analyzer
