#include "agent/core/json.h"

#include <simdjson.h>

#include <string_view>
#include <unordered_map>

#include "agent/core/failure.h"

namespace agent {
namespace {

// Objects up to this many keys are filled key by key; wider ones through a
// hash of their keys.
constexpr size_t SMALL_OBJECT_KEYS = 32;

Json convert(simdjson::dom::element element) {
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Json object = Json::object();
      // Room for every key first: the ordered object is a vector whose
      // entries are copied, not moved, when it grows.
      simdjson::dom::object fields(element);
      Json::object_t& members = object.get_ref<Json::object_t&>();
      members.reserve(fields.size());
      if (fields.size() <= SMALL_OBJECT_KEYS) {
        for (auto field : fields) object[std::string(field.key)] = convert(field.value);
        return object;
      }
      // The ordered object finds a key by walking all of them, so filling a
      // wide object key by key costs the square of its size (minutes for a
      // request body of a few hundred thousand keys). Here a hash of the
      // keys seen finds repeats: a repeated key keeps its first place and
      // takes the last value, as when the object is filled key by key.
      std::unordered_map<std::string_view, size_t> places;
      places.reserve(fields.size());
      for (auto field : fields) {
        auto [place, inserted] = places.try_emplace(field.key, members.size());
        if (inserted) {
          members.Json::object_t::Container::emplace_back(std::string(field.key), convert(field.value));
        } else {
          (members.begin() + static_cast<std::ptrdiff_t>(place->second))->second = convert(field.value);
        }
      }
      return object;
    }
    case simdjson::dom::element_type::ARRAY: {
      Json array = Json::array();
      for (auto item : simdjson::dom::array(element)) array.push_back(convert(item));
      return array;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(element));
    case simdjson::dom::element_type::INT64:
      return int64_t(element);
    case simdjson::dom::element_type::UINT64:
      return uint64_t(element);
    case simdjson::dom::element_type::DOUBLE:
      return double(element);
    case simdjson::dom::element_type::BOOL:
      return bool(element);
    case simdjson::dom::element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

// Writes `value` on one line with the given separators. nlohmann's dump only
// knows "," and ":" on one line, so the spaced form is composed here.
void dump_one_line(const Json& value, std::string& out, const char* item_sep, const char* key_sep) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += item_sep;
      first = false;
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += key_sep;
      dump_one_line(it.value(), out, item_sep, key_sep);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += item_sep;
      first = false;
      dump_one_line(item, out, item_sep, key_sep);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

Json parse_json(std::string_view text) {
  // A parser of its own per call: its buffers grow to the document's size,
  // and a kept parser would hold the largest document ever read by every
  // request thread.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  auto error = parser.parse(padded).get(root);
  if (error) {
    throw Failure(FailureKind::input,
                  std::string("JSON 문서를 읽지 못했습니다: ") + simdjson::error_message(error));
  }
  return convert(root);
}

Json parse_json_object_or_empty(std::string_view text) {
  if (text.empty()) return Json::object();
  try {
    Json parsed = parse_json(text);
    if (parsed.is_object()) return parsed;
  } catch (const Failure&) {
  }
  return Json::object();
}

std::string dump_stored_json(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_cell_json(const Json& value) {
  std::string out;
  dump_one_line(value, out, ", ", ": ");
  return out;
}

std::string dump_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_to_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return dump_compact_json(value);
}

}  // namespace agent
