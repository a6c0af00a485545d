/*
 * Runs the engine update and sends its status merged into {"ok": true}; the check and the forced
 * apply differ only in the flag they pass.
 */
#include "agent/server/handlers/update_handlers.h"

#include "agent/server/agent_services.h"
#include "agent/server/engine/engine_update.h"

namespace agent::server {
namespace {

void answer_status(httplib::Response& response, const Json& status) {
  Json answer = {{"ok", true}};
  // update overwrites equal keys, so an "ok" inside the status would replace the one set above.
  answer.update(status);
  send_json(response, answer);
}

}  // namespace

void check_update(AgentServices& services, const ApiRequest&, httplib::Response& response) {
  answer_status(response, check_and_apply_engine_update(services, false));
}

void apply_update(AgentServices& services, const ApiRequest&, httplib::Response& response) {
  answer_status(response, check_and_apply_engine_update(services, true));
}

}  // namespace agent::server
