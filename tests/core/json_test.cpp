#include "agent/core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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

TEST(JsonTest, MembersOfAnyShapeNeverFail) {
  const Json record = parse_json(R"({"a": 1, "n": null, "o": {"x": 2}, "l": [3], "학번": "20101"})");
  for (const Json& odd : {Json(), Json(5), Json("text"), Json::array({1})}) {
    EXPECT_TRUE(json_member(odd, "a").is_null()) << odd.dump();
    EXPECT_EQ(json_member_or(odd, "a", "기본"), "기본") << odd.dump();
    EXPECT_EQ(json_object_member(odd, "o"), Json::object()) << odd.dump();
    EXPECT_EQ(json_array_member(odd, "l"), Json::array()) << odd.dump();
  }
  EXPECT_EQ(json_member(record, "a"), 1);
  EXPECT_TRUE(json_member(record, "missing").is_null());
  // A member that is there keeps its value, null included.
  EXPECT_EQ(json_member_or(record, "a", 0), 1);
  EXPECT_TRUE(json_member_or(record, "n", "기본").is_null());
  EXPECT_EQ(json_member_or(record, "missing", "기본"), "기본");
  EXPECT_EQ(json_object_member(record, "o"), (Json{{"x", 2}}));
  EXPECT_EQ(json_object_member(record, "l"), Json::object());
  EXPECT_EQ(json_array_member(record, "l"), Json::array({3}));
  EXPECT_EQ(json_array_member(record, "o"), Json::array());
  // The first member there and not null: a null one gives way to the next.
  EXPECT_EQ(json_first_member(record, {"student_id", "학번"}), "20101");
  EXPECT_EQ(json_first_member(record, {"n", "학번"}), "20101");
  EXPECT_EQ(json_first_member(record, {"a", "학번"}), 1);
  EXPECT_TRUE(json_first_member(record, {"n", "missing"}).is_null());
  EXPECT_TRUE(json_first_member(Json(), {"a"}).is_null());
}

TEST(JsonTest, MembersMadeObjectsOrArraysWhereNeeded) {
  Json state = parse_json(R"({"files": "broken", "history": [1], "kept": {"a": 1}})");
  json_object_at(state, "files")["career"] = true;
  json_array_at(state, "history").push_back(2);
  json_object_at(state, "kept")["b"] = 2;
  json_array_at(state, "new").push_back("x");
  EXPECT_EQ(state, parse_json(R"({"files": {"career": true}, "history": [1, 2], "kept": {"a": 1, "b": 2},
                                 "new": ["x"]})"));
  Json nothing;
  json_object_at(nothing, "a")["b"] = 1;
  EXPECT_EQ(nothing, parse_json(R"({"a": {"b": 1}})"));
}

TEST(JsonTest, DumpForms) {
  Json value = parse_json(R"({"과목": ["문학", 3], "n": 2.5})");
  EXPECT_EQ(dump_cell_json(value), R"({"과목": ["문학", 3], "n": 2.5})");
  EXPECT_EQ(dump_stored_json(value), "{\n  \"과목\": [\n    \"문학\",\n    3\n  ],\n  \"n\": 2.5\n}");
  EXPECT_EQ(dump_cell_json(Json::array()), "[]");
}

// The dumps write nlohmann's layouts themselves; they must stay identical to
// nlohmann's own output on every kind of value, broken UTF-8 included.
TEST(JsonTest, DumpsMatchNlohmannByteForByte) {
  const std::string broken[] = {
      "\x80",            // lone continuation byte
      "a\xC0\xAFz",      // overlong slash
      "\xED\xA0\x80",    // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "학\xEB\xB2",      // cut short at the end
      "\xE2\x82",        // cut short alone
      "\xFF\xFE",
  };
  Json document = Json::object();
  document["texts"] = {"",        "학번",          "quote \" and \\ backslash", "tab\tnew\nline\rcr\bbs\ff",
                       "\x01\x1f", "del \x7f end", "slash / stays", "𝄞 four bytes", "ㆍ·-"};
  Json broken_texts = Json::array();
  for (const std::string& text : broken) broken_texts.push_back(text);
  document["broken"] = broken_texts;
  document[std::string("key \"quoted\"\n") + broken[0]] = "value";
  document["numbers"] = {0,     -1,       INT64_MIN, INT64_MAX, UINT64_MAX, 0.0,      -0.0,     0.1,
                         100.0, 1e300,    -2.5e-8,   7.25,      1e16,       123456.0, NAN,      INFINITY};
  document["flags"] = {true, false, nullptr};
  document["empty"] = {{"object", Json::object()}, {"array", Json::array()}};
  document["nested"] = {{"a", {{"b", {1, {2, {3}}, Json::object()}}}}, {"c", Json::array({Json::array()})}};
  document["binary"] = Json::binary({1, 2, 3});

  EXPECT_EQ(dump_stored_json(document), document.dump(2, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(dump_compact_json(document), document.dump(-1, ' ', false, Json::error_handler_t::replace));
  for (const Json& scalar : {Json("학\"번"), Json(broken[1]), Json(2.5), Json(nullptr), Json(-7), Json::object()}) {
    const std::string expected = scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(dump_stored_json(scalar), expected);
    EXPECT_EQ(dump_compact_json(scalar), expected);
    EXPECT_EQ(dump_cell_json(scalar), expected);
  }
  // The compact form made from the stored text is the compact dump itself.
  document["backslashes"] = {"ends in \\", "\\\"", "\\\\\" x", "  spaced  out  ", "\\"};
  EXPECT_EQ(compact_from_stored_json(dump_stored_json(document)), dump_compact_json(document));
  const Json answer = {{"ok", true}, {"state", nullptr}, {"message", "저장 \"완료\""}};
  EXPECT_EQ(dump_compact_json_with_member(answer, "state", dump_compact_json(document)),
            dump_compact_json(Json{{"ok", true}, {"state", document}, {"message", "저장 \"완료\""}}));
  // The cell form is the compact form with spaces after the separators.
  const Json cell = {{"국어", 12}, {"과목", {"문학", "a\"b"}}, {"x", {{"y", 1.5}, {"z", Json::array()}}}};
  EXPECT_EQ(dump_cell_json(cell), R"({"국어": 12, "과목": ["문학", "a\"b"], "x": {"y": 1.5, "z": []}})");
}

}  // namespace
}  // namespace agent
