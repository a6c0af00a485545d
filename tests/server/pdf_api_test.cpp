// The PDF report download over real HTTP: the file and its name, the
// selection by query parameters, and the JSON refusals.
#include <gtest/gtest.h>

#include "agent/platform/atomic_file.h"
#include "agent/core/utf8.h"
#include "agent/server/handlers/pdf_handlers.h"
#include "pdf_exporter/pdf_probe.h"
#include "support/agent_test_server.h"
#include "support/percent_decode.h"

namespace agent::testing {
namespace {

using pdf::testing::PdfProbe;

class PdfApiTest : public ::testing::Test {
 protected:
  AgentTestServer server;
  std::string id = server.create_project({{"name", "2학년 점검"}, {"admission_year", 2024}});
  std::string path = "/api/projects/" + id + "/results.pdf";

  void analysed() {
    server.store().update_state(id, [](Json& state) {
      Json students = Json::array({pdf::testing::sample_student("20315", "Kim Sora"),
                                   pdf::testing::sample_student("10307", "박지민"),
                                   pdf::testing::sample_student("20101", "김하늘")});
      students[0]["현재학년"] = 2;
      students[2]["현재학년"] = 2;
      state["analysis_results"] = pdf::testing::sample_tables(students);
      state["analysis_basis"] = pdf::testing::sample_basis();
      state["curriculum_snapshot"] = pdf::testing::sample_curriculum();
    });
  }

  struct Download {
    std::string file_name, content_type, bytes;
  };
  Download download(const std::string& query) {
    auto result = server.client()->Get((path + query).c_str());
    if (!result) throw std::runtime_error("request failed");
    EXPECT_EQ(result->status, 200) << result->body;
    Download out;
    out.bytes = result->body;
    out.content_type = result->get_header_value("Content-Type");
    const std::string disposition = result->get_header_value("Content-Disposition");
    const std::string marker = "filename*=UTF-8''";
    const size_t at = disposition.find(marker);
    EXPECT_NE(at, std::string::npos) << disposition;
    if (at != std::string::npos) out.file_name = percent_decode(disposition.substr(at + marker.size()));
    return out;
  }
};

TEST_F(PdfApiTest, DownloadsTheSelectedStudentsInOrder) {
  analysed();
  const std::string before = read_file_bytes(server.store().state_path(id));
  const Download all = download("");
  EXPECT_EQ(all.content_type, server::PDF_CONTENT_TYPE);
  EXPECT_EQ(all.file_name, "2학년 점검_전체학생.pdf");
  const std::string text = PdfProbe(all.bytes).text();
  const size_t first = text.find("박지민 학생 상세 분석");
  const size_t second = text.find("김하늘 학생 상세 분석");
  const size_t third = text.find("Kim Sora 학생 상세 분석");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);  // grade 1 first, then 20101 before 20315
  EXPECT_LT(second, third);
  EXPECT_EQ(read_file_bytes(server.store().state_path(id)), before) << "a download saves nothing";

  const Download one = download("?scope=student&student_id=%2020101.0%20");
  EXPECT_EQ(one.file_name, "20101.0_김하늘_수강신청_분석결과.pdf");
  const std::string one_text = PdfProbe(one.bytes).text();
  EXPECT_NE(one_text.find("김하늘 학생 상세 분석"), std::string::npos);
  EXPECT_EQ(one_text.find("박지민"), std::string::npos);

  const Download found = download("?scope=search&query=kim");
  EXPECT_EQ(found.file_name, "2학년 점검_현재검색결과.pdf");
  EXPECT_EQ(PdfProbe(found.bytes).text().find("김하늘"), std::string::npos);

  const Download korean = download("?scope=search&query=%ED%95%98%EB%8A%98");  // 하늘
  EXPECT_NE(PdfProbe(korean.bytes).text().find("김하늘 학생 상세 분석"), std::string::npos);

  EXPECT_EQ(download("?scope=class&class_number=03").file_name, "2학년 점검_03반.pdf");
  EXPECT_EQ(download("?scope=grade&grade=2").file_name, "2학년 점검_2학년.pdf");
}

TEST_F(PdfApiTest, LongProjectNameKeepsTheExtension) {
  analysed();
  server.store().update_state(id, [](Json& state) { state["project"]["name"] = std::string(200, 'n'); });
  const Download all = download("?scope=all");
  EXPECT_EQ(all.file_name, std::string(116, 'n') + ".pdf");
}

TEST_F(PdfApiTest, RefusalsAnswerJson) {
  auto expect_error = [&](const std::string& url, int status, const std::string& message) {
    auto answer = server.get(url);
    EXPECT_EQ(answer.status, status) << url;
    EXPECT_EQ(answer.body, (Json{{"ok", false}, {"error", message}})) << url;
  };
  expect_error(path, 404, "저장할 분석 결과가 없습니다.");
  expect_error("/api/projects/ffffffffffffffffffffffffffffffff/results.pdf", 404, "프로젝트를 찾지 못했습니다.");
  analysed();
  expect_error(path + "?scope=everyone", 400, "지원하지 않는 PDF 저장 범위입니다.");
  expect_error(path + "?scope=grade", 400, "PDF로 저장할 학년을 선택해 주세요.");
  expect_error(path + "?scope=student&student_id=", 400, "PDF로 저장할 학생을 선택해 주세요.");
  expect_error(path + "?scope=class", 400, "PDF로 저장할 반을 선택해 주세요.");
  expect_error(path + "?scope=student&student_id=99999", 404, "선택한 조건에 해당하는 학생이 없습니다.");
  server.store().update_state(id, [](Json& state) { state["analysis_results"]["전체결과"] = Json::array(); });
  expect_error(path, 404, "PDF로 저장할 학생이 없습니다.");
}

}  // namespace
}  // namespace agent::testing
