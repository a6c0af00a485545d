#include "fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "agent/platform/atomic_file.h"
#include "agent/core/failure.h"
#include "agent/platform/random.h"
#include "agent/platform/xlsx_writer.h"
#include "agent/server/route_table.h"

namespace agent::fuzz {
namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path path = fs::temp_directory_path() / ("agent-fuzz-" + random_hex(8));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

[[noreturn]] void finding(const std::string& text) {
  std::fprintf(stderr, "FUZZ FINDING: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string workbook(const std::string& name, const std::vector<std::vector<Json>>& rows) {
  const fs::path file = scratch() / name;
  platform::write_xlsx_workbook(file, {{"Sheet1", rows}});
  return read_file_bytes(file);
}

httplib::Request upload_request(const std::string& target, const std::string& bytes, const std::string& name) {
  httplib::Request request;
  request.method = "POST";
  request.target = request.path = target;
  request.set_header("Content-Type", "multipart/form-data; boundary=x");
  request.files.emplace("file", httplib::MultipartFormData{"file", bytes, name, "application/octet-stream"});
  return request;
}

}  // namespace

const fs::path& scratch() {
  static Scratch folder;
  return folder.path;
}

fs::path write_scratch_file(std::string_view name, std::string_view bytes) {
  const fs::path file = scratch() / std::string(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

void expect_only_failures(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& failure) {
    if (std::string_view(failure.what()).empty()) finding(std::string(what) + ": a refusal without a message");
  } catch (const std::exception& error) {
    finding(std::string(what) + ": unexpected " + typeid(error).name() + ": " + error.what());
  }
}

httplib::Request json_request(std::string_view method, std::string_view target, std::string body) {
  httplib::Request request;
  request.method = std::string(method);
  request.target = std::string(target);
  request.path = request.target.substr(0, request.target.find('?'));
  request.body = std::move(body);
  request.set_header("Content-Type", "application/json");
  const size_t query = request.target.find('?');
  if (query != std::string::npos) httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
  return request;
}

FuzzAgent& FuzzAgent::instance() {
  static FuzzAgent agent;
  return agent;
}

FuzzAgent::FuzzAgent() : data_root_(scratch() / "data"), pristine_(scratch() / "pristine") {
  server::AgentSettings settings;
  // Nothing listens there: calls to the central web service fail at once.
  settings.central_web_url = "http://127.0.0.1:9";
  settings.update_manifest_url = settings.central_web_url + "/api/updates/latest";
  services_ = std::make_unique<server::AgentServices>(settings, data_root_, scratch() / "engine-root");
  project_id_ = services_->store.create_project(Json("fuzz project"), Json(""), Json(""), Json(2025))["project"]["id"];
  const std::string base = "/api/projects/" + project_id_;

  const std::string bundle = read_file_bytes(fs::path(AGENT_SOURCE_DIR) / "examples/sample_school/bundle.json");
  auto expect_ok = [](const httplib::Response& answer, const char* step) {
    if (answer.status != 200) finding(std::string("fuzz project setup failed at ") + step + ": " + answer.body);
  };
  expect_ok(call(json_request("POST", base + "/bundle", bundle)), "bundle");

  const Json y = 2025;
  expect_ok(call(upload_request(base + "/files/career",
                                workbook("roster.xlsx", {{"2학년 진로 희망 조사"},
                                                         {"학번", "이름", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과"},
                                                         {20101, "김하나", y, 2, "개발자", "가람대학교", "컴퓨터공학과"},
                                                         {20102, "이두리", y, 2, "교사", "한별대학교", "국어교육과"},
                                                         {20103, "박세나", y, 2, "", "", ""},
                                                         {20201, "최네모", y, 2, "의사", "누리대학교", "의예과"}}),
                                "진로희망.xlsx")),
            "roster");
  httplib::Response confirmed = call(json_request(
      "POST", base + "/files/career/confirm",
      R"({"sheet_name": "Sheet1", "header_row": 1, "column_mapping": {"id_mode": "single", "student_id": 0, "name": 1}})"));
  expect_ok(confirmed, "roster confirmation");
  expect_ok(call(upload_request(base + "/files/completed_1",
                                workbook("completed.xlsx", {{"학번", "이름", "과목명", "학점"},
                                                            {20101, "김하나", "공통국어1", 4},
                                                            {20101, "김하나", "공통수학1", 4},
                                                            {20102, "이두리", "공통국어1", 4},
                                                            {20103, "박세나", "통합과학1", 4},
                                                            {20201, "최네모", "공통영어1", 4}}),
                                "1학년.xlsx")),
            "completed_1");
  expect_ok(call(upload_request(base + "/files/applied",
                                workbook("applied.xlsx", {{"학번", "이름", "신청과목"},
                                                          {20101, "김하나", "물리학"},
                                                          {20102, "이두리", "문학"},
                                                          {20201, "최네모", "화학"}}),
                                "신청.xlsx")),
            "applied");
  httplib::Request database = upload_request(
      base + "/recommendation",
      workbook("db.xlsx", {{"대학명", "학과명", "추천과목"}, {"가람대학교", "컴퓨터공학과", "물리학"}, {"공통", "의예과", "화학"}}),
      "추천과목_DB.xlsx");
  database.files.emplace("source", httplib::MultipartFormData{"source", "local", "", ""});
  expect_ok(call(std::move(database)), "recommendation");

  fs::copy(data_root_, pristine_, fs::copy_options::recursive);
}

void FuzzAgent::reset() {
  // libFuzzer's timers interrupt system calls now and then (EINTR): try again.
  for (int attempt = 0;; ++attempt) {
    std::error_code ignored, error;
    fs::remove_all(data_root_ / "projects", ignored);
    fs::remove_all(data_root_ / "varnel", ignored);
    fs::copy(pristine_, data_root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (!error) return;
    if (attempt == 5) finding("cannot restore the fuzz project: " + error.message());
  }
}

httplib::Response FuzzAgent::call(httplib::Request request) {
  httplib::Response response;
  auto match = server::api_router().match(request.method, server::decoded_path_segments(request.target));
  if (match.outcome != server::ApiRouter::Match::Outcome::found) {
    response.status = match.outcome == server::ApiRouter::Match::Outcome::not_found ? 404 : 405;
    return response;
  }
  server::ApiRequest api_request(request, std::move(match.params));
  try {
    match.handler->handler(*services_, api_request, response);
  } catch (const Failure& failure) {
    server::answer_failure(response, failure, match.handler->failures, request.method + " " + request.path);
  } catch (const std::exception& error) {
    finding(request.method + " " + request.path + ": unexpected " + typeid(error).name() + ": " + error.what());
  }
  if (response.status >= 400) {
    Json body;
    try {
      body = parse_json(response.body);
    } catch (const std::exception&) {
      finding(request.method + " " + request.path + ": an error answer that is not JSON: " + response.body);
    }
    if (!body.is_object() || !body.contains("error") || !body["error"].is_string() ||
        body["error"].get<std::string>().empty()) {
      finding(request.method + " " + request.path + ": an error answer without a message: " + response.body);
    }
  }
  return response;
}

int FuzzAgent::send_raw(std::string_view head, std::string_view body) {
  if (!http_) {
    http_ = std::make_unique<server::AgentServer>(*services_);
    port_ = http_->start_in_background("127.0.0.1", 0);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) finding("no socket");
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) finding("cannot connect to the agent");
  std::string request(head);
  request += "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading all
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (answer.size() < 12 || answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  const int status = std::atoi(answer.c_str() + 9);
  const size_t split = answer.find("\r\n\r\n");
  const std::string content = split == std::string::npos ? std::string() : answer.substr(split + 4);
  if (status == 500 && content.find("처리하지 못한 오류") != std::string::npos) {
    finding("unexpected failure answered by the HTTP frame: " + content);
  }
  if (status >= 400) {
    Json parsed;
    try {
      parsed = parse_json(content);
    } catch (const std::exception&) {
      finding("an error answer that is not JSON: " + content.substr(0, 500));
    }
  }
  return status;
}

}  // namespace agent::fuzz
