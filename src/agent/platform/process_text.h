// The text a process exchanges with its console and its command line.
//
// On Windows the console and main()'s argv use the system code page; the agent speaks UTF-8
// everywhere. These two calls, made first thing in main(), make the console show UTF-8 and give
// the command-line arguments as UTF-8. On Linux both are already UTF-8 and nothing changes.
#pragma once

#include <string>
#include <vector>

namespace agent::platform {

// Sets the console's output to UTF-8 (Windows); does nothing elsewhere.
void use_utf8_console();

// The command-line arguments after the program name, as UTF-8 texts.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace agent::platform
