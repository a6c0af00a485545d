#include "agent/core/text_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace agent {
namespace {

TEST(TextListsTest, JoinPutsTheSeparatorOnlyBetweenNeighbours) {
  EXPECT_EQ(join_texts(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(join_texts(std::vector<std::string>{"국어"}, ", "), "국어");
  EXPECT_EQ(join_texts(std::vector<std::string>{"국어", "", "수학"}, " / "), "국어 /  / 수학");
  // Sets join in their own order; alias lists of views join like texts.
  EXPECT_EQ(join_texts(std::set<std::string>{"b", "a"}, "\n"), "a\nb");
  constexpr std::array<std::string_view, 2> aliases = {"학번", "student_id"};
  EXPECT_EQ(join_texts(aliases, ", "), "학번, student_id");
}

}  // namespace
}  // namespace agent
