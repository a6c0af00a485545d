// Failure: the one error type of the agent.
//
// An operation that cannot do its job throws agent::Failure with a kind and a
// Korean message meant for the teacher. Only the HTTP frame turns kinds into
// statuses (server/http/http_answers.h), by http_status_for and the rule the
// route table gives each endpoint; handlers throw, they do not catch to
// choose a status. Row-level problems of an uploaded file are never
// failures: they are issues of an inspection object.
#pragma once

#include <stdexcept>
#include <string>

namespace agent {

enum class FailureKind {
  input,         // bad input or a rejected operation (400)
  not_found,     // project or record not found (404)
  conflict,      // conflicting edit (409)
  permission,    // a password is needed or wrong (401)
  internal,      // unexpected failure (500)
};

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  explicit Failure(const std::string& message) : Failure(FailureKind::input, message) {}

  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

// The default HTTP status of a failure kind.
int http_status_for(FailureKind kind);

}  // namespace agent
