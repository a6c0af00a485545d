// The API's route table: every route the agent serves, with its handler.
#pragma once

#include "agent/server/http/http_answers.h"  // ApiRequest and httplib::Response
#include "agent/server/http/router.h"

namespace agent::server {

struct AgentServices;

using ApiHandler = void (*)(AgentServices& services, const ApiRequest& request, httplib::Response& response);
using ApiRouter = Router<ApiHandler>;

// The router over every route of the API.
const ApiRouter& api_router();

}  // namespace agent::server
