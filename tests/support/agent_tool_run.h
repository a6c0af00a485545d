// Runs the built agent_tool from a shell, as support staff run it, and
// captures its exit status and what it printed, for the command tests.
#pragma once

#include <filesystem>
#include <string>

namespace agent::testing {

struct ToolRun {
  int status;  // the exit status, or -1 when the tool did not exit normally
  std::string out, err;
};

// Where the build puts agent_tool.
std::filesystem::path agent_tool_path();

// `path` in single quotes, for a shell command line.
std::string shell_quoted(const std::filesystem::path& path);

// Runs agent_tool with `arguments` (shell text: quote paths with
// shell_quoted). Its standard error passes through a file in `scratch`.
ToolRun run_agent_tool(const std::string& arguments, const std::filesystem::path& scratch);

}  // namespace agent::testing
