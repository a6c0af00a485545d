// scripts/check-layers over small trees of its own: it must find every kind
// of crossing (agent rooms, third-party libraries, system headers) and
// nothing that is allowed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "support/temp_folder.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
  int status = -1;
  std::set<std::string> lines;
};

bool have_python() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Runs the checker from the tree's folder, so that it names files relative to it.
CheckRun run_check(const fs::path& tree) {
  const std::string script = std::string(AGENT_SOURCE_DIR) + "/scripts/check-layers";
  const std::string command = "cd '" + tree.string() + "' && python3 '" + script + "' src/agent 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  CheckRun run;
  const int status = pclose(pipe);
#ifdef _WIN32
  run.status = status;
#else
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.insert(line);
  return run;
}

void write(const fs::path& tree, const std::string& relative, const std::string& text) {
  const fs::path path = tree / "src" / "agent" / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(LayerCheckTest, ReportsEveryCrossingWithItsFileAndLine) {
  if (!have_python()) GTEST_SKIP() << "no python3";
  testing::TempFolder tree;
  write(tree.path(), "core/a.cpp",
        "#include \"agent/core/json.h\"\n"
        "#include <utf8proc.h>\n"
        "#include \"agent/platform/file_system.h\"\n"
        "#include <openssl/evp.h>\n");
  write(tree.path(), "platform/b.cpp",
        "#include <vector>\n#include <cstdio>\n#include <openssl/evp.h>\n#include <zip.h>\n"
        "#ifdef _WIN32\n#include <windows.h>\n#else\n#include <sys/stat.h>\n#endif\n"
        "#include \"agent/core/json.h\"\n#include \"agent/analyzer/x.h\"\n");
  write(tree.path(), "server/http/c.cpp", "#include <httplib.h>\n#include \"agent/state_rules/r.h\"\n");
  write(tree.path(), "server/route_table.h", "#pragma once\n#include <httplib.h>\n");
  write(tree.path(), "pdf_exporter/layout/d.cpp", "#include <cairo-pdf.h>\n#include <pango/pangocairo.h>\n");
  write(tree.path(), "pdf_exporter/e.cpp",
        "#include <cairo.h>\n#include <utf8proc.h>\n#include \"agent/analyzer/a.h\"\n"
        "#include \"agent/exports/f.h\"\n");
  write(tree.path(), "varnel/g.cpp", "  #  include \"agent/project_store/s.h\"\n// #include <zip.h>\n");
  write(tree.path(), "analyzer/h.cpp", "#include <unistd.h>\n#include <mystery.h>\n#include <string_view>\n");
  write(tree.path(), "exports/notes.txt", "#include <zip.h>\n");
  write(tree.path(), "exports/k.cpp", "#include \"../server/route_table.h\"\n");

  const CheckRun run = run_check(tree.path());
  EXPECT_EQ(run.status, 1);
  const std::set<std::string> expected = {
      "src/agent/analyzer/h.cpp:1: room analyzer may not include <unistd.h> (only platform may)",
      "src/agent/analyzer/h.cpp:2: room analyzer may not include <mystery.h> (no room may)",
      "src/agent/core/a.cpp:3: room core may not include agent/platform/file_system.h",
      "src/agent/exports/k.cpp:1: room exports may not include \"../server/route_table.h\" (no room may)",
      "src/agent/core/a.cpp:4: room core may not include <openssl/evp.h> (only platform may)",
      "src/agent/pdf_exporter/e.cpp:1: room pdf_exporter may not include <cairo.h> (only pdf_exporter/layout may)",
      "src/agent/pdf_exporter/e.cpp:2: room pdf_exporter may not include <utf8proc.h> (only core may)",
      "src/agent/pdf_exporter/e.cpp:4: room pdf_exporter may not include agent/exports/f.h",
      "src/agent/platform/b.cpp:11: room platform may not include agent/analyzer/x.h",
      "src/agent/server/route_table.h:2: room server may not include <httplib.h> (only server/http may)",
      "src/agent/varnel/g.cpp:1: room varnel may not include agent/project_store/s.h",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(LayerCheckTest, PassesATreeThatKeepsToItsRooms) {
  if (!have_python()) GTEST_SKIP() << "no python3";
  testing::TempFolder tree;
  write(tree.path(), "core/json.cpp", "#include <simdjson.h>\n#include <nlohmann/json.hpp>\n");
  write(tree.path(), "schema/s.h", "#include \"agent/core/json.h\"\n");
  write(tree.path(), "state_rules/r.cpp",
        "#include \"agent/project_store/p.h\"\n#include \"agent/varnel/v.h\"\n#include \"agent/schema/s.h\"\n");
  write(tree.path(), "server/engine/m.cpp", "#include \"engines/engine_abi.h\"\n#include \"agent/exports/x.h\"\n");
  write(tree.path(), "pdf_exporter/layout/internal.h", "#include <fontconfig/fontconfig.h>\n");
  write(tree.path(), "pdf_exporter/layout/flow.cpp", "#include \"internal.h\"\n");
  const CheckRun run = run_check(tree.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.lines.empty()) << *run.lines.begin();
}

}  // namespace
}  // namespace agent
