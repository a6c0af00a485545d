/*
 * Serves the download and upload of project archives. Export builds the archive from the store
 * under the request's password and names the attachment from the loaded project state. Import
 * hands the uploaded bytes and the form's password to the store and answers with the resulting
 * state.
 */
#include "agent/server/handlers/archive_handlers.h"

#include "agent/project_store/archive.h"
#include "agent/server/agent_services.h"

namespace agent::server {
namespace {

constexpr const char* NO_ARCHIVE_FILE_MESSAGE = "불러올 프로젝트 파일이 없습니다.";

std::string body_password(const Json& body) {
  auto it = body.find("password");
  // A missing or null password becomes empty text; any other value goes through json_to_text.
  if (it == body.end() || it->is_null()) return "";
  return json_to_text(*it);
}

}  // namespace

void export_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  const RequestPassword password(body_password(request.json_body()));
  const std::string project_id = request.param("project_id");
  std::string archive = build_archive(services.store, project_id, password.text());
  const std::string file_name = archive_file_name(services.store.load_state(project_id));
  send_file(response, std::move(archive), "application/octet-stream", file_name);
}

void import_project(AgentServices& services, const ApiRequest& request, httplib::Response& response) {
  std::optional<UploadedFile> file = request.form_file("file");
  // A browser sends a file field with an empty name when nothing was chosen, so that counts as no
  // file.
  if (!file || file->filename.empty()) {
    json_error(response, NO_ARCHIVE_FILE_MESSAGE, 400);
    return;
  }
  const RequestPassword password(request.form_value("password").value_or(""));
  // A missing or wrong password is a permission failure (401), the teacher's
  // to fix.
  Json state = import_archive(services.store, file->content, password.text());
  send_json(response, Json{{"ok", true}, {"state", std::move(state)}});
}

}  // namespace agent::server
