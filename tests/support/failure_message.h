// The message of the agent::Failure a call throws, for tests of what a
// failing call tells the teacher.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/core/failure.h"

namespace agent::testing {

// The message of the Failure that `action` throws, of any kind. A call that
// throws none fails the test and answers "(no failure)".
inline std::string failure_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  ADD_FAILURE() << "no failure";
  return "(no failure)";
}

// The same for a call that must fail as bad input.
inline std::string input_failure_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::input);
    return failure.what();
  }
  ADD_FAILURE() << "no failure";
  return "(no failure)";
}

}  // namespace agent::testing
