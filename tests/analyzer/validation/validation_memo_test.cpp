#include "agent/analyzer/validation/validation_memo.h"

#include <gtest/gtest.h>

namespace agent::analyzer {
namespace {

// A validation that counts its calls and answers its arguments' sum.
struct CountedValidation {
  int calls = 0;
  Json run(ValidationMemo& memo, const std::string& project, const std::string& step, const Json& records,
           const Json& grade) {
    return memo.validate(project, step, {&records, &grade}, [&] {
      ++calls;
      return Json{{"records", records}, {"grade", grade}, {"call", calls}};
    });
  }
};

TEST(ValidationMemoTest, ReusesAResultOnlyForEqualArguments) {
  ValidationMemo memo(2);
  CountedValidation validation;
  const Json records = Json::array({{{"student_id", "10101"}, {"courses", {"물리학"}}}});
  EXPECT_EQ(validation.run(memo, "p", "applied", records, 3)["call"], 1);
  EXPECT_EQ(validation.run(memo, "p", "applied", records, 3)["call"], 1);  // equal arguments: kept result

  struct Case {
    const char* what;
    std::string project, step;
    Json records, grade;
  };
  Json changed = records;
  changed[0]["courses"].push_back("화학");
  const Case misses[] = {
      {"a record changed", "p", "applied", changed, 3},
      {"another argument changed", "p", "applied", changed, 2},
      {"another step", "p", "completed_1", changed, 2},
      {"another project", "q", "completed_1", changed, 2},
  };
  int calls = validation.calls;
  for (const Case& c : misses) {
    const Json result = validation.run(memo, c.project, c.step, c.records, c.grade);
    EXPECT_EQ(result["call"], ++calls) << c.what;
    EXPECT_EQ(result["records"], c.records) << c.what;
  }
  // A third project drops the one used longest ago ("p").
  validation.run(memo, "r", "applied", records, 3);
  EXPECT_EQ(validation.run(memo, "q", "completed_1", changed, 2)["call"], calls);
  EXPECT_EQ(validation.run(memo, "p", "applied", changed, 2)["call"], calls + 2);
}

TEST(ValidationMemoTest, SwitchedOffValidatesEveryTime) {
  ValidationMemo memo;
  memo.set_enabled(false);
  CountedValidation validation;
  const Json records = Json::array();
  validation.run(memo, "p", "students", records, 2);
  validation.run(memo, "p", "students", records, 2);
  EXPECT_EQ(validation.calls, 2);
}

}  // namespace
}  // namespace agent::analyzer
