/*
 * Translates the health and project requests into calls on the store and the engine, and wraps
 * each result in an object with "ok": true. The handlers keep nothing between requests; a
 * project's state comes back from the store and is sent whole. No exception is caught here, so a
 * store call that throws leaves the handler before it has written an answer.
 */
#include "agent/server/handlers/project_handlers.h"

#include "agent/schema/project_state.h"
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
  // The body is const, and indexing a const Json needs the key to exist, hence the contains check
  // before each school field.
  Json state = services.store.create_project(json_member(body, "name"),
                                             body.contains("school_id") ? body["school_id"] : Json(""),
                                             body.contains("school_name") ? body["school_name"] : Json(""),
                                             json_member(body, "admission_year"));
  send_json(response, Json{{"ok", true}, {"state", state}});
}

void get_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  send_json(response, Json{{"ok", true}, {"state", services.store.load_state(request.param("project_id"))}});
}

void update_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const Json body = request.json_body();
  Json state = services.store.update_state(request.param("project_id"), [&](Json& state) {
    using namespace schema::project_key;
    Json& project = state[schema::state_key::PROJECT];
    // Writing a string key into an array or a text would throw, so anything but an object is
    // replaced.
    if (!project.is_object()) project = Json::object();
    // Stored as sent: the readers of these members judge them.
    for (const char* key : {NAME, SCHOOL_ID, SCHOOL_NAME, TARGET_GRADE, ADMISSION_YEAR}) {
      // A body of {"name": "A"} leaves the other four members as they were; an explicit null
      // counts as sent and is stored.
      if (body.contains(key)) project[key] = body[key];
    }
  });
  send_json(response, Json{{"ok", true}, {"state", state}});
}

}  // namespace agent::server
