#include "agent/analyzer/ai/student_tokens.h"

#include <cctype>

#include "agent/analyzer/ai/anonymizers.h"
#include "agent/platform/random.h"
#include "agent/core/text_forms.h"

namespace agent::analyzer {

struct StudentTokenMaps::Rep {
  std::vector<std::string> tokens;
  std::unordered_map<std::string, TokenStudent> students;
  std::unordered_map<std::string, std::string> by_number;
  std::unordered_map<std::string, std::vector<std::string>> by_name;
  std::unique_ptr<TextAnonymizer> anonymizer;
};

bool is_student_token(std::string_view text) {
  if (text.size() != 12 || text.substr(0, 4) != "STU_") return false;
  for (char c : text.substr(4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

namespace {

std::string draw_token() {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::string bytes = random_bytes(4);
  std::string token = "STU_";
  for (unsigned char byte : bytes) {
    token.push_back(HEX[byte >> 4]);
    token.push_back(HEX[byte & 0x0F]);
  }
  return token;
}

}  // namespace

StudentTokenMaps::StudentTokenMaps() : rep_(std::make_unique<Rep>()) {}
StudentTokenMaps::~StudentTokenMaps() = default;
StudentTokenMaps::StudentTokenMaps(StudentTokenMaps&&) noexcept = default;
StudentTokenMaps& StudentTokenMaps::operator=(StudentTokenMaps&&) noexcept = default;

StudentTokenMaps StudentTokenMaps::create(const Json& student_records) {
  StudentTokenMaps maps;
  Rep& rep = *maps.rep_;
  if (student_records.is_array()) {
    for (const Json& record : student_records) {
      if (!record.is_object()) continue;
      const std::string number = normalize_student_id_value(record.value("student_id", Json()));
      if (number.empty()) continue;
      const std::string name = display_text(record.value("name", Json()));
      std::string token = draw_token();
      while (rep.students.count(token) != 0) token = draw_token();
      rep.tokens.push_back(token);
      rep.students[token] = TokenStudent{number, name};
      rep.by_number[number] = token;
      if (!name.empty()) rep.by_name[normalize_text(name)].push_back(token);
    }
  }
  rep.anonymizer = std::make_unique<TextAnonymizer>(maps);
  return maps;
}

const TokenStudent* StudentTokenMaps::student(std::string_view token) const {
  const auto found = rep_->students.find(std::string(token));
  return found == rep_->students.end() ? nullptr : &found->second;
}

std::string StudentTokenMaps::token_for_number(std::string_view normalized_number) const {
  if (normalized_number.empty()) return {};
  const auto found = rep_->by_number.find(std::string(normalized_number));
  return found == rep_->by_number.end() ? std::string() : found->second;
}

const std::vector<std::string>* StudentTokenMaps::tokens_for_name(std::string_view normalized_name) const {
  if (normalized_name.empty()) return nullptr;
  const auto found = rep_->by_name.find(std::string(normalized_name));
  return found == rep_->by_name.end() ? nullptr : &found->second;
}

const std::vector<std::string>& StudentTokenMaps::tokens() const { return rep_->tokens; }
bool StudentTokenMaps::empty() const { return rep_->tokens.empty(); }

Json StudentTokenMaps::token_to_student_json() const {
  Json out = Json::object();
  for (const std::string& token : rep_->tokens) {
    const TokenStudent& student = rep_->students.at(token);
    out[token] = Json{{"student_id", student.student_id}, {"name", student.name}};
  }
  return out;
}

const TextAnonymizer& StudentTokenMaps::text_anonymizer() const { return *rep_->anonymizer; }

std::string resolve_student_token(const StudentTokenMaps& maps, std::string_view student_number,
                                  std::string_view name) {
  std::string token = maps.token_for_number(normalize_student_id_value(student_number));
  if (!token.empty()) return token;
  const std::vector<std::string>* tokens = maps.tokens_for_name(normalize_text(name));
  if (tokens != nullptr && tokens->size() == 1) return tokens->front();
  return {};
}

std::string resolve_student_token(const StudentTokenMaps& maps, const Json& student_number, const Json& name) {
  return resolve_student_token(maps, std::string_view(display_text(student_number)),
                               std::string_view(display_text(name)));
}

}  // namespace agent::analyzer
