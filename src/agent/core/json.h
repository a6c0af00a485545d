// Json: the one document type that carries data between modules.
//
// It keeps keys in the order they were first set, as the stored documents and
// the result tables require. Stored documents are parsed through simdjson
// (fast on multi-megabyte project states) and converted into Json.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

using Json = nlohmann::ordered_json;

// ---- Members ------------------------------------------------------------------
// Documents arrive from files, requests and engines in any shape, so members
// are read through these rather than at() or operator[], which throw or
// insert. None of them fails.

// A member of an object, or null for a missing member or a non-object.
inline const Json& json_member(const Json& object, std::string_view key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  const auto found = object.find(std::string(key));
  return found == object.end() ? missing : *found;
}

// A member of an object, or `fallback` for a missing member or a
// non-object. A member that is there keeps its value, null included.
inline Json json_member_or(const Json& object, std::string_view key, Json fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(std::string(key));
  return found == object.end() ? fallback : *found;
}

// A member that is an object (resp. array), or an empty one for anything
// else.
inline const Json& json_object_member(const Json& object, std::string_view key) {
  static const Json empty = Json::object();
  const Json& member = json_member(object, key);
  return member.is_object() ? member : empty;
}
inline const Json& json_array_member(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  const Json& member = json_member(object, key);
  return member.is_array() ? member : empty;
}

// The first of `keys` whose member is there and not null, or null: for
// records that name a member in two ways ({"student_id"} or {"학번"}).
inline const Json& json_first_member(const Json& object, std::initializer_list<std::string_view> keys) {
  static const Json none;
  for (std::string_view key : keys) {
    const Json& member = json_member(object, key);
    if (!member.is_null()) return member;
  }
  return none;
}

// The member of `parent` (an object, or null, which becomes one) under
// `key`, made an empty object (resp. array) when it is missing or not one.
inline Json& json_object_at(Json& parent, std::string_view key) {
  Json& member = parent[std::string(key)];
  if (!member.is_object()) member = Json::object();
  return member;
}
inline Json& json_array_at(Json& parent, std::string_view key) {
  Json& member = parent[std::string(key)];
  if (!member.is_array()) member = Json::array();
  return member;
}

// An empty object with room for `members` members. An object's members live
// in a vector whose keys are const, so growing it copies every member (whole
// result tables included) instead of moving them.
Json object_with_room(size_t members);

// Room in `object` for `more` new members, for the same reason: the members
// are moved into a roomier object (only their keys copied), where reserve
// would copy them. Anything but an object is left alone.
void make_room(Json& object, size_t more);

// ---- Reading and writing ---------------------------------------------------------

// Parses UTF-8 JSON text. Throws Failure(input) with the parser's message
// when the text is not valid JSON.
Json parse_json(std::string_view text);

// Parses a request body: anything that is not a JSON object (missing,
// unparsable, an array, a number) counts as an empty object.
Json parse_json_object_or_empty(std::string_view text);

// Stored form: UTF-8, two-space indentation, non-ASCII characters unescaped.
// Invalid UTF-8 in a text is replaced by U+FFFD rather than failing a save.
std::string dump_stored_json(const Json& document);

// The stored form of the value of a top-level member of a stored document,
// as it stands there after its key: indented one level deeper than
// dump_stored_json(value). A stored object is "{" + for each member, items
// separated by ",": "\n  " + dump_compact_json(key) + ": " + its text, then
// "\n}" ("{}" when empty), byte for byte what dump_stored_json gives.
std::string dump_stored_member(const Json& value);

// Where the text of each row of a member holding tables lies in the member's
// stored text: by table (in the member's order), then by row.
struct RowSpan {
  size_t offset = 0;
  size_t size = 0;
};
using TableRowSpans = std::vector<std::vector<RowSpan>>;

// The stored text of one row of a member holding tables (an object whose
// members are arrays of rows), as it stands there.
std::string dump_stored_table_row(const Json& row);

// The stored text of a member holding tables, byte for byte what
// dump_stored_member gives, assembled from the texts of its rows
// (dump_stored_table_row's, or spans of an earlier such text), table by
// table; `spans` receives where each row lies in it.
std::string stored_tables_member(const std::vector<std::pair<std::string, std::vector<std::string_view>>>& tables,
                                 TableRowSpans& spans);

// One-line form with ", " between items and ": " between key and value, as
// written into result cells; non-ASCII characters unescaped.
std::string dump_cell_json(const Json& value);

// One-line compact form for HTTP answers (no spaces).
std::string dump_compact_json(const Json& value);

// The compact form of a document from its stored form, without serialising
// the document again: the two differ only in the white space between tokens,
// which is dropped here (texts are copied as they are).
std::string compact_from_stored_json(std::string_view stored);

// The compact form of `object` with the member `key` written as `member_text`
// (compact JSON made elsewhere, such as compact_from_stored_json's) in place
// of the object's own value for that key. The member keeps its place.
std::string dump_compact_json_with_member(const Json& object, std::string_view key, std::string_view member_text);

// The text of a value as a JSON string holds it, or the compact JSON of any
// other value; null gives the empty text.
std::string json_to_text(const Json& value);

}  // namespace agent
