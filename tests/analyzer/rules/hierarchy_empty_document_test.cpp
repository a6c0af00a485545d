// Empty hierarchy documents: every empty form means "no prerequisites".
#include <gtest/gtest.h>

#include <fstream>

#include "agent/analyzer/rules/hierarchy.h"
#include "agent/core/failure.h"
#include "support/temp_folder.h"

namespace agent::analyzer {
namespace {

TEST(HierarchyEmptyDocumentTest, EmptyListIsNoRules) {
  testing::TempFolder folder;
  for (const char* text : {"[]", " [ ] \n", "{}", "null"}) {
    std::ofstream(folder / "hierarchy.json") << text;
    EXPECT_TRUE(load_hierarchy(folder / "hierarchy.json").empty()) << text;
  }
  // A list that holds something is still not a hierarchy.
  EXPECT_THROW(load_hierarchy_document(parse_json(R"(["미적분Ⅰ"])")), Failure);
}

}  // namespace
}  // namespace agent::analyzer
