// Objects with very many keys (a request body can hold millions within its
// size limit) and objects whose keys repeat.
#include <gtest/gtest.h>

#include <string>

#include "agent/core/json.h"

namespace agent {
namespace {

std::string wide_object_text(int keys, int repeat_every) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ",";
    // Every `repeat_every`-th member repeats the key of member 0.
    const int key = (repeat_every > 0 && i > 0 && i % repeat_every == 0) ? 0 : i;
    text += "\"k" + std::to_string(key) + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(JsonWideObjectTest, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue) {
  for (int keys : {5, 40, 300000}) {
    const int repeat_every = keys > 100 ? 100000 : 2;
    const Json parsed = parse_json(wide_object_text(keys, repeat_every));
    int last_repeat = 0;
    for (int i = repeat_every; i < keys; i += repeat_every) last_repeat = i;
    const size_t distinct = static_cast<size_t>(keys - (keys - 1) / repeat_every);
    ASSERT_EQ(parsed.size(), distinct) << keys;
    EXPECT_EQ(parsed.begin().key(), "k0") << keys;
    EXPECT_EQ(parsed["k0"], last_repeat) << keys;
    EXPECT_EQ(parsed.items().begin().value(), last_repeat) << keys;
    // The others stay in the order of the text.
    auto it = parsed.begin();
    ++it;
    EXPECT_EQ(it.key(), "k1") << keys;
    EXPECT_EQ((--parsed.end()).key(), "k" + std::to_string(keys - 1 - ((keys - 1) % repeat_every == 0 ? 1 : 0)))
        << keys;
  }
}

}  // namespace
}  // namespace agent
