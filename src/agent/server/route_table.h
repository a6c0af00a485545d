// The API's route table: every route the agent serves, with its handler and
// the rule by which the frame answers the failures that escape it.
#pragma once

#include "agent/server/http/http_answers.h"  // ApiRequest and httplib::Response
#include "agent/server/http/router.h"

namespace agent::server {

struct AgentServices;

using ApiHandler = void (*)(AgentServices& services, const ApiRequest& request, httplib::Response& response);

// A route's target: the handler, and how its failures are answered.
struct Endpoint {
  Endpoint() = default;
  Endpoint(ApiHandler handler_in, FailureRule failures_in = {}) : handler(handler_in), failures(failures_in) {}

  ApiHandler handler = nullptr;
  FailureRule failures;
};

using ApiRouter = Router<Endpoint>;

// The router over every route of the API.
const ApiRouter& api_router();

}  // namespace agent::server
