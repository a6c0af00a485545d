// agent_tool: the diagnostic command line for support staff. Each command
// shows what the agent sees in a file, as JSON on stdout; failures print the
// error's message on stderr and exit 1.
#include <cstdio>
#include <string>

namespace {

int print_usage() {
  std::fprintf(stderr,
               "usage: agent_tool COMMAND [ARGS]\n"
               "\n"
               "commands:\n"
               "  help                      this text\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return print_usage();
  const std::string command = argv[1];
  if (command == "help" || command == "--help") {
    print_usage();
    return 0;
  }
  std::fprintf(stderr, "알 수 없는 명령입니다: %s\n", command.c_str());
  return print_usage();
}
