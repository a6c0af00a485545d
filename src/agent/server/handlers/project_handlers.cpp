#include "agent/server/handlers/project_handlers.h"

#include "agent/server/agent_services.h"

namespace agent::server {

void health(AgentServices& services, const ApiRequest&, httplib::Response& response) {
  send_json(response, Json{{"ok", true},
                           {"service", SERVICE_NAME},
                           {"agent_version", AGENT_VERSION},
                           {"analyzer_version", services.engine.current_analyzer_version()},
                           {"update_status", services.engine.update_status()}});
}

void list_projects(AgentServices& services, const ApiRequest&, httplib::Response& response) {
  send_json(response, Json{{"ok", true}, {"projects", services.store.list_projects()}});
}

void create_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  try {
    Json state = services.store.create_project(json_member(body, "name"),
                                               body.contains("school_id") ? body["school_id"] : Json(""),
                                               body.contains("school_name") ? body["school_name"] : Json(""),
                                               json_member(body, "admission_year"));
    send_json(response, Json{{"ok", true}, {"state", state}});
  } catch (const std::exception& error) {
    log_failure("project creation failed", error);
    json_error(response, error.what(), 400);
  }
}

void get_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  try {
    send_json(response, Json{{"ok", true}, {"state", services.store.load_state(request.param("project_id"))}});
  } catch (const Failure& failure) {
    json_error(response, failure.what(), failure.kind() == FailureKind::not_found ? 404 : 400);
  }
}

void update_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  try {
    Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
      if (!state.contains("project") || !state["project"].is_object()) state["project"] = Json::object();
      for (const char* key : {"name", "school_id", "school_name", "target_grade", "admission_year"}) {
        if (body.contains(key)) state["project"][key] = body[key];
      }
    });
    send_json(response, Json{{"ok", true}, {"state", state}});
  } catch (const std::exception& error) {
    json_error(response, error.what(), 400);
  }
}

}  // namespace agent::server
