// The sample school of examples/sample_school (300 students, bundle, roster,
// completed and applied course files, recommendation database) set up over
// HTTP the way the walk-through does it, ready for an analysis.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>

namespace agent::testing {

// The folder of the sample school's files.
std::filesystem::path sample_school_folder();

// Creates the project through `client` and answers its id. Throws
// std::runtime_error naming the step that the agent refused.
std::string create_sample_project(httplib::Client& client);

}  // namespace agent::testing
