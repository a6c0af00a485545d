#include <gtest/gtest.h>

#include "agent/analyzer/courses/selection_counts.h"
#include "agent/analyzer/rules/curriculum.h"
#include "agent/core/json.h"

namespace agent::analyzer {
namespace {

// Both the loaded curriculum and the check of a snapshot read a group's
// limits through selection_group_limits; floats far outside the integer
// range must read as no integer rather than go through a cast.
TEST(SelectionGroupLimitsTest, ReadsIntegersIntegralFloatsAndIntegerTextsOnly) {
  struct Case {
    const char* value;
    int64_t limit;
  } cases[] = {
      {"3", 3},       {"3.0", 3},  {"-2.0", -2}, {"2.5", 0},   {"\"4\"", 4},  {"\" 5 \"", 5},
      {"\"4.0\"", 0}, {"\"x\"", 0}, {"true", 0},  {"null", 0}, {"1e300", 0}, {"-1e300", 0},
      {"9.3e18", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Json group = parse_json(std::string(R"({"minimum": )") + c.value + R"(, "maximum": )" + c.value +
                                  R"(, "total_credits": )" + c.value + "}");
    const SelectionGroup limits = selection_group_limits(group);
    EXPECT_EQ(limits.minimum, c.limit);
    EXPECT_EQ(limits.maximum, c.limit);
    EXPECT_EQ(limits.total_credits, c.limit);
    EXPECT_TRUE(limits.courses.empty());
  }
  EXPECT_EQ(selection_group_limits(parse_json("{}")).maximum, 0);
}

TEST(SelectionGroupLimitsTest, SnapshotGroupWithHugeMaximumCountsAsMaximumZero) {
  const Json curriculum = parse_json(R"({"selection_requirements": {"2": {
      "과학": {"minimum": 0, "maximum": 1e300, "courses": {"물리학": 4}}}}})");
  const Json shortages = check_course_selection_counts(std::vector<std::string>{"물리학"}, curriculum, 2);
  ASSERT_EQ(shortages.size(), 1u);
  EXPECT_EQ(shortages[0]["maximum"], 0);
  EXPECT_EQ(shortages[0]["status"], SELECTION_TOO_MANY);
}

}  // namespace
}  // namespace agent::analyzer
