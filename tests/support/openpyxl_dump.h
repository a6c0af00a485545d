// openpyxl as a reader of our workbooks that is not ours: tests check what
// it sees in a downloaded workbook (see tests/support/dump_xlsx.py).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/core/json.h"

namespace agent::testing {

// A python3 that has openpyxl, or nullopt (the tests that need it skip).
inline std::optional<std::string> python_with_openpyxl() {
  for (std::string python : {"/usr/bin/python3", "python3"}) {
    if (python.front() == '/' && !std::filesystem::exists(python)) continue;
    if (std::system((python + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0) return python;
  }
  return std::nullopt;
}

// What openpyxl sees in the workbook: one object per sheet (name, freeze,
// filter, rows, types, header_height, header_styles, body_styles, widths).
inline Json openpyxl_dump(const std::string& python, const std::filesystem::path& file) {
  const std::string script = std::string(AGENT_SOURCE_DIR) + "/tests/support/dump_xlsx.py";
  const std::string command = python + " '" + script + "' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("openpyxl could not read the workbook: " + command);
  return parse_json(out);
}

// The sheet of that name in a dump (throws when there is none).
inline const Json& sheet_named(const Json& dump, const std::string& name) {
  for (const Json& sheet : dump) {
    if (sheet["name"] == name) return sheet;
  }
  throw std::runtime_error("no sheet " + name);
}

}  // namespace agent::testing
