// Parsed project states kept in memory: their limits, and that a state file
// changed behind the agent's back is read again rather than overwritten from
// the copy in memory.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/project_store/project_store.h"
#include "agent/project_store/state_cache.h"
#include "support/temp_folder.h"

namespace agent::testing {
namespace {

platform::FileIdentity identity(uint64_t file, uint64_t size) { return {1, file, size, 1000}; }
std::shared_ptr<Json> state(const std::string& name) { return std::make_shared<Json>(Json{{"name", name}}); }

TEST(StateCacheTest, LimitsDropTheStatesUsedLongestAgo) {
  struct Case {
    StateCacheLimits limits;
    uint64_t size_each;
    std::vector<std::string> kept;  // after keeping a and b, touching a, keeping c
  };
  const Case cases[] = {
      {{2, 1000}, 10, {"a", "c"}},    // two states at most
      {{10, 25}, 10, {"a", "c"}},     // 25 bytes hold two states of 10
      {{10, 1000}, 10, {"a", "b", "c"}},
      {{10, 5}, 10, {}},              // a state beyond the byte budget is not kept
      {StateCacheLimits::disabled(), 10, {}},
  };
  for (const Case& c : cases) {
    StateCache cache(c.limits);
    uint64_t file = 0;
    std::map<std::string, platform::FileIdentity> identities;
    auto keep = [&](const std::string& id) {
      identities[id] = identity(++file, c.size_each);
      cache.keep(id, identities[id], state(id));
    };
    keep("a");
    keep("b");
    cache.find("a", identities["a"]);
    keep("c");
    std::vector<std::string> kept;
    for (const char* id : {"a", "b", "c"}) {
      if (auto found = cache.find(id, identities[id])) {
        EXPECT_EQ((*found)["name"], id);
        kept.push_back(id);
      }
    }
    EXPECT_EQ(kept, c.kept) << "limits " << c.limits.max_states << "/" << c.limits.max_bytes;
    EXPECT_EQ(cache.size(), c.kept.size());
  }
}

TEST(StateCacheTest, AnotherIdentityMissesAndForgetsTheEntry) {
  StateCache cache;
  cache.keep("p", identity(1, 10), state("old"));
  EXPECT_EQ(cache.find("p", identity(2, 10)), nullptr);  // the file was replaced
  EXPECT_EQ(cache.find("p", identity(1, 10)), nullptr);  // and the old entry is gone
  cache.keep("p", identity(3, 10), state("new"));
  EXPECT_EQ(cache.take("p", identity(4, 10)), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  cache.keep("p", identity(5, 10), state("new"));
  auto taken = cache.take("p", identity(5, 10));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken.use_count(), 1);
  EXPECT_EQ(cache.size(), 0u);
}

// What another program does to a state file: writes a new one and renames it
// over, or rewrites it in place.
void replace_state_file(const std::filesystem::path& path, const Json& state, bool in_place) {
  if (in_place) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << dump_stored_json(state);
  } else {
    write_file_atomically(path, dump_stored_json(state));
  }
}

TEST(StateCacheTest, AStateChangedBehindTheAgentsBackIsReadAgainNotOverwritten) {
  for (const bool in_place : {false, true}) {
    TempFolder root;
    ProjectStore store(root.path());
    const std::string id = store.create_project(Json("원래 이름"))["project"]["id"];
    store.update_state(id, [](Json& state) { state["editable_data"]["students"] = {{{"student_id", "10101"}}}; });
    ASSERT_EQ(store.load_state(id)["project"]["name"], "원래 이름");  // now kept in memory
    ASSERT_EQ(store.state_cache().size(), 1u);

    // Another program restores an older copy with another name.
    Json outside = store.load_state(id);
    outside["project"]["name"] = "밖에서 바꾼 이름";
    outside["editable_data"]["students"] = Json::array();
    std::filesystem::last_write_time(store.state_path(id),
                                     std::filesystem::last_write_time(store.state_path(id)) - std::chrono::seconds(5));
    replace_state_file(store.state_path(id), outside, in_place);

    EXPECT_EQ(store.load_state(id)["project"]["name"], "밖에서 바꾼 이름") << in_place;
    replace_state_file(store.state_path(id), outside, in_place);
    store.change_state(id, [](Json& state) { state["project"]["target_grade"] = 3; });
    const Json saved = parse_json(read_file_bytes(store.state_path(id)));
    EXPECT_EQ(saved["project"]["name"], "밖에서 바꾼 이름") << in_place;
    EXPECT_EQ(saved["project"]["target_grade"], 3);
    EXPECT_EQ(saved["editable_data"]["students"], Json::array()) << in_place;
  }
}

TEST(StateCacheTest, AChangeThatFailsLeavesTheSavedStateAsItWas) {
  TempFolder root;
  ProjectStore store(root.path());
  const std::string id = store.create_project(Json("이름"))["project"]["id"];
  store.load_state(id);
  EXPECT_THROW(store.change_state(id,
                                  [](Json& state) {
                                    state["project"]["name"] = "반쯤 바뀐 이름";
                                    throw Failure("거절");
                                  }),
               Failure);
  EXPECT_EQ(store.load_state(id)["project"]["name"], "이름");
  // A reader holding the shared state while a change is made keeps its own.
  std::shared_ptr<const Json> viewed = store.view_state(id);
  store.change_state(id, [](Json& state) { state["project"]["name"] = "새 이름"; });
  EXPECT_EQ((*viewed)["project"]["name"], "이름");
  EXPECT_EQ(store.load_state(id)["project"]["name"], "새 이름");
}

}  // namespace
}  // namespace agent::testing
