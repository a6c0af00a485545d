#include "agent/core/json.h"

#include <gtest/gtest.h>

#include "agent/core/failure.h"

namespace agent {
namespace {

TEST(JsonTest, ParsingKeepsKeyOrderAndTypes) {
  Json parsed = parse_json(R"({"b": 1, "a": [1.5, "학번", true, null], "c": {"z": -3}})");
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(parsed["b"].is_number_integer());
  EXPECT_DOUBLE_EQ(parsed["a"][0].get<double>(), 1.5);
  EXPECT_EQ(parsed["a"][1], "학번");
  EXPECT_EQ(parsed["c"]["z"], -3);
}

TEST(JsonTest, InvalidTextFailsAsInput) {
  try {
    parse_json("{\"a\": ");
    FAIL() << "expected a failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::input);
  }
}

TEST(JsonTest, RequestBodiesThatAreNotObjectsCountAsEmpty) {
  for (const char* body : {"", "not json", "[1,2]", "3", "null"}) {
    EXPECT_EQ(parse_json_object_or_empty(body), Json::object()) << body;
  }
  EXPECT_EQ(parse_json_object_or_empty(R"({"x":1})")["x"], 1);
}

TEST(JsonTest, DumpForms) {
  Json value = parse_json(R"({"과목": ["문학", 3], "n": 2.5})");
  EXPECT_EQ(dump_cell_json(value), R"({"과목": ["문학", 3], "n": 2.5})");
  EXPECT_EQ(dump_stored_json(value), "{\n  \"과목\": [\n    \"문학\",\n    3\n  ],\n  \"n\": 2.5\n}");
  EXPECT_EQ(dump_cell_json(Json::array()), "[]");
}

}  // namespace
}  // namespace agent
