#include "support/agent_tool_run.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>

namespace agent::testing {

std::filesystem::path agent_tool_path() { return std::filesystem::path(AGENT_BINARY_DIR) / "agent_tool"; }

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

ToolRun run_agent_tool(const std::string& arguments, const std::filesystem::path& scratch) {
  const auto err_file = scratch / "stderr.txt";
  const std::string command = shell_quoted(agent_tool_path()) + " " + arguments + " 2>" + shell_quoted(err_file);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = pclose(pipe);
  std::ifstream err_stream(err_file, std::ios::binary);
  std::stringstream err;
  err << err_stream.rdbuf();
#ifdef _WIN32
  const int exit_status = status;  // the Windows C runtime answers the exit status itself
#else
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return {exit_status, out, err.str()};
}

}  // namespace agent::testing
