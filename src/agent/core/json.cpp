#include "agent/core/json.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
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

// Text of a valid UTF-8 string as nlohmann's serializer writes it (non-ASCII
// unescaped): quote, backslash and control characters escaped. Answers false,
// writing nothing, when the text is not valid UTF-8: nlohmann's replacement
// of broken sequences is left to nlohmann.
bool append_valid_string(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Well-formedness first, so that nothing is written for a broken text
  // (simdjson's validation: the same rules, many bytes at a time).
  if (!simdjson::validate_utf8(text.data(), size)) return false;
  out += '"';
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char HEX[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0F]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + plain, size - plain);
  out += '"';
  return true;
}

// Writes documents in nlohmann's layouts byte for byte, into one string,
// without nlohmann's per-character output: large documents (a project state
// with every result) spend most of their dump time there. Doubles, broken
// UTF-8 and binary values go through nlohmann's own serializer.
class Writer {
 public:
  // indent < 0: one line with the separators given; else pretty-printed.
  Writer(std::string& out, int indent, const char* item_separator, const char* key_separator)
      : out_(out), indent_(indent),
        item_separator_(item_separator),
        key_separator_(key_separator) {}

  void write(const Json& value, int current_indent = 0) {
    switch (value.type()) {
      case Json::value_t::object: {
        const auto& object = value.get_ref<const Json::object_t&>();
        if (object.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        const int inner = current_indent + indent_;
        bool first = true;
        for (const auto& [key, member] : object) {
          if (!first) out_ += item_separator_;
          first = false;
          if (indent_ >= 0) {
            out_ += '\n';
            out_.append(static_cast<size_t>(inner), ' ');
          }
          write_string(key);
          out_ += key_separator_;
          write(member, inner);
        }
        close('}', current_indent);
        return;
      }
      case Json::value_t::array: {
        const auto& array = value.get_ref<const Json::array_t&>();
        if (array.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        const int inner = current_indent + indent_;
        bool first = true;
        for (const Json& item : array) {
          if (!first) out_ += item_separator_;
          first = false;
          if (indent_ >= 0) {
            out_ += '\n';
            out_.append(static_cast<size_t>(inner), ' ');
          }
          write(item, inner);
        }
        close(']', current_indent);
        return;
      }
      case Json::value_t::string:
        write_string(value.get_ref<const std::string&>());
        return;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::null:
        out_ += "null";
        return;
      case Json::value_t::number_integer:
        append_number(value.get<int64_t>());
        return;
      case Json::value_t::number_unsigned:
        append_number(value.get<uint64_t>());
        return;
      default:  // doubles, binary values, discarded values
        nlohmann().dump(value, indent_ >= 0, false, static_cast<unsigned>(std::max(indent_, 0)),
                       static_cast<unsigned>(current_indent));
        return;
    }
  }

 private:
  void close(char bracket, int current_indent) {
    if (indent_ >= 0) {
      out_ += '\n';
      out_.append(static_cast<size_t>(current_indent), ' ');
    }
    out_ += bracket;
  }

  void write_string(const std::string& text) {
    if (!append_valid_string(text, out_)) nlohmann().dump(Json(text), false, false, 0);
  }

  // Made on first use: most documents need it for no value at all.
  nlohmann::detail::serializer<Json>& nlohmann() {
    if (!nlohmann_) {
      nlohmann_.emplace(nlohmann::detail::output_adapter<char, std::string>(out_), ' ', Json::error_handler_t::replace);
    }
    return *nlohmann_;
  }

  template <typename Number>
  void append_number(Number number) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
  }

  std::string& out_;
  std::optional<nlohmann::detail::serializer<Json>> nlohmann_;
  int indent_;
  const char* item_separator_;
  const char* key_separator_;
};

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
  std::string out;
  Writer(out, 2, ",", ": ").write(document);
  return out;
}

std::string dump_stored_member(const Json& value) {
  std::string out;
  Writer(out, 2, ",", ": ").write(value, 2);
  return out;
}

std::string dump_stored_table_row(const Json& row) {
  std::string out;
  Writer(out, 2, ",", ": ").write(row, 6);
  return out;
}

std::string stored_tables_member(const std::vector<std::pair<std::string, std::vector<std::string_view>>>& tables,
                                 TableRowSpans& spans) {
  spans.assign(tables.size(), {});
  if (tables.empty()) return "{}";
  size_t size = 8;
  for (const auto& [key, rows] : tables) {
    size += key.size() + 16;
    for (std::string_view row : rows) size += row.size() + 8;
  }
  std::string out;
  out.reserve(size);
  out += '{';
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t) out += ',';
    out += "\n    ";
    Writer(out, -1, ",", ":").write(Json(tables[t].first));
    out += ": ";
    const std::vector<std::string_view>& rows = tables[t].second;
    if (rows.empty()) {
      out += "[]";
      continue;
    }
    out += '[';
    spans[t].reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r) out += ',';
      out += "\n      ";
      spans[t].push_back({out.size(), rows[r].size()});
      out.append(rows[r]);
    }
    out += "\n    ]";
  }
  out += "\n  }";
  return out;
}

std::string dump_cell_json(const Json& value) {
  std::string out;
  Writer(out, -1, ", ", ": ").write(value);
  return out;
}

std::string dump_compact_json(const Json& value) {
  std::string out;
  Writer(out, -1, ",", ":").write(value);
  return out;
}

std::string compact_from_stored_json(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  const char* p = stored.data();
  const char* const end = p + stored.size();
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      // A text runs to the next quote that no backslash escapes; copy it whole.
      const char* q = p + 1;
      for (;;) {
        const void* found = std::memchr(q, '"', static_cast<size_t>(end - q));
        if (!found) {
          q = end;
          break;
        }
        q = static_cast<const char*>(found);
        size_t backslashes = 0;
        for (const char* b = q - 1; b > p && *b == '\\'; --b) ++backslashes;
        ++q;
        if (backslashes % 2 == 0) break;
      }
      out.append(p, static_cast<size_t>(q - p));
      p = q;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++p;
    } else {
      // A run of structural characters, numbers and literals.
      const char* q = p + 1;
      while (q < end && *q != '"' && *q != ' ' && *q != '\n' && *q != '\r' && *q != '\t') ++q;
      out.append(p, static_cast<size_t>(q - p));
      p = q;
    }
  }
  return out;
}

std::string dump_compact_json_with_member(const Json& object, std::string_view key, std::string_view member_text) {
  if (!object.is_object()) return dump_compact_json(object);
  std::string out = "{";
  bool first = true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!first) out += ',';
    first = false;
    Writer(out, -1, ",", ":").write(Json(it.key()));
    out += ':';
    if (it.key() == key) {
      out.append(member_text);
    } else {
      Writer(out, -1, ",", ":").write(it.value());
    }
  }
  out += '}';
  return out;
}

Json object_with_room(size_t members) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members);
  return out;
}

void make_room(Json& object, size_t more) {
  if (!object.is_object()) return;
  Json::object_t& members = object.get_ref<Json::object_t&>();
  if (members.capacity() >= members.size() + more) return;
  Json::object_t roomier;
  roomier.reserve(members.size() + more);
  for (auto& [key, value] : members) roomier.emplace_back(key, std::move(value));
  members = std::move(roomier);
}

std::string json_to_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return dump_compact_json(value);
}

}  // namespace agent
