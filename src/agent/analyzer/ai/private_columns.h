// Private columns: the columns of a course sheet whose values are personal
// data (student numbers, names, contact details, marks) and never leave the
// computer.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "agent/core/json.h"

namespace agent::analyzer {

// Header words that make a column private.
inline constexpr std::array<std::string_view, 23> COMPLETED_PRIVATE_COLUMN_KEYWORDS = {
    "등급",   "석차",     "성명",     "성별",     "성적",     "이름",     "점수",     "주소",
    "평균",   "학번",     "학생",     "보호자",   "연락처",   "원점수",   "이메일",   "학생명",
    "생년월일", "전화번호", "표준편차", "학생번호", "학생이름", "휴대전화", "주민등록번호"};

// True when a header names personal data: its comparison form contains the
// comparison form of a keyword anywhere ("재학생수" too), or is exactly a
// class or number header ("반", "번호", ...: with the grade they spell out
// the student number). An empty header is not private.
bool is_private_completed_column(std::string_view header);
bool is_private_completed_column(const Json& header);
inline bool is_private_completed_column(const std::string& header) {
  return is_private_completed_column(std::string_view(header));
}
inline bool is_private_completed_column(const char* header) {
  return is_private_completed_column(std::string_view(header));
}

// True when a text is nothing but such a label: its comparison form is
// exactly a keyword's, or a class or number header's. Only labels are
// shown of a private column; any other value in it ("보호자 연락처 010-...")
// is personal data.
bool is_private_column_label(std::string_view text);

}  // namespace agent::analyzer
