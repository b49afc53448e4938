#include "model/toml.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tr::model {
namespace {

// Position of a problem in the document: 1-based line and column (columns
// count characters, as toml++ reports them). 0 means unknown.
struct Pos {
  uint32_t line = 0;
  uint32_t column = 0;
};

struct DecodeError {
  std::string message;
  Pos pos;
};

using MaybeError = std::optional<DecodeError>;

Pos pos_of(const toml::node& n) {
  const auto& b = n.source().begin;
  return Pos{b.line, b.column};
}

Pos pos_of(const toml::key& k) {
  const auto& b = k.source().begin;
  return Pos{b.line, b.column};
}

std::string_view nth_line(std::string_view text, uint32_t line) {
  size_t start = 0;
  for (uint32_t i = 1; i < line; ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view content = text.substr(start, end == std::string_view::npos ? text.size() - start
                                                                              : end - start);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  return content;
}

// "TOML parse error at line L, column C", the offending line with a marker
// under column C, then the message; each line ends in a line break.
std::string format_error(std::string_view text, const DecodeError& e) {
  if (e.pos.line == 0) return e.message + "\n";
  const uint32_t column = std::max<uint32_t>(e.pos.column, 1);
  const std::string line_num = std::to_string(e.pos.line);
  const std::string gutter(line_num.size() + 1, ' ');
  std::string out = "TOML parse error at line " + line_num + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += line_num + " | ";
  out += nth_line(text, e.pos.line);
  out += "\n";
  out += gutter + "|" + std::string(column, ' ') + "^\n";
  out += e.message;
  out += "\n";
  return out;
}

// --- Descriptions of found values, as in the JSON decode errors. ---

std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Shortest decimal text of a double without exponent, with ".0" added to a
// whole number; "NaN", "inf", "-inf" for the others.
std::string float_for_message(double d) {
  if (d != d) return "NaN";
  if (d == std::numeric_limits<double>::infinity()) return "inf";
  if (d == -std::numeric_limits<double>::infinity()) return "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + quote_for_message(n.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_for_message(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// Type names used by the one-key table form of an enumeration.
std::string_view type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return n.as_table()->is_inline() ? "inline table" : "table";
    default: return "datetime";
  }
}

DecodeError invalid_type(const toml::node& n, std::string_view expected) {
  return DecodeError{"invalid type: " + describe(n) + ", expected " + std::string(expected), pos_of(n)};
}

// Members of a table in document order (toml++ keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> members_in_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  out.reserve(t.size());
  for (auto&& [k, v] : t) out.emplace_back(&k, &v);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    Pos pa = pos_of(*a.first), pb = pos_of(*b.first);
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return out;
}

// --- Field decoders ---

MaybeError decode_string(const toml::node& n, std::string& out) {
  if (const auto* s = n.as_string()) {
    out = s->get();
    return std::nullopt;
  }
  return invalid_type(n, "a string");
}

MaybeError decode_bool(const toml::node& n, bool& out) {
  if (const auto* b = n.as_boolean()) {
    out = b->get();
    return std::nullopt;
  }
  return invalid_type(n, "a boolean");
}

MaybeError decode_u32(const toml::node& n, uint32_t& out) {
  const auto* i = n.as_integer();
  if (i == nullptr) return invalid_type(n, "u32");
  const int64_t v = i->get();
  if (v < 0 || v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    return DecodeError{"invalid value: integer `" + std::to_string(v) + "`, expected u32", pos_of(n)};
  }
  out = static_cast<uint32_t>(v);
  return std::nullopt;
}

MaybeError decode_string_list(const toml::node& n, std::vector<std::string>& out) {
  const auto* a = n.as_array();
  if (a == nullptr) return invalid_type(n, "a sequence");
  std::vector<std::string> list;
  list.reserve(a->size());
  for (const toml::node& el : *a) {
    std::string s;
    if (auto e = decode_string(el, s)) return e;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return std::nullopt;
}

std::string category_names_for_message() {
  std::string out = "one of ";
  const EntityCategory* all = all_entity_categories();
  for (size_t i = 0; i < kEntityCategoryCount; ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += entity_category_name(all[i]);
    out += "`";
  }
  return out;
}

MaybeError category_by_name(std::string_view name, const toml::node& at, EntityCategory& out) {
  const EntityCategory* all = all_entity_categories();
  for (size_t i = 0; i < kEntityCategoryCount; ++i) {
    if (entity_category_name(all[i]) == name) {
      out = all[i];
      return std::nullopt;
    }
  }
  return DecodeError{"unknown variant `" + std::string(name) + "`, expected " + category_names_for_message(),
                     pos_of(at)};
}

// An enumeration value: a string naming it, or a table with exactly one key
// naming it whose value is empty.
MaybeError decode_category(const toml::node& n, EntityCategory& out) {
  if (const auto* s = n.as_string()) return category_by_name(s->get(), n, out);
  const auto* t = n.as_table();
  if (t == nullptr) return DecodeError{"wanted string or table", pos_of(n)};
  if (t->empty()) return DecodeError{"wanted exactly 1 element, found 0 elements", pos_of(n)};
  if (t->size() > 1) return DecodeError{"wanted exactly 1 element, more than 1 element", pos_of(n)};
  const auto it = t->begin();  // the iterator owns the pair it points at
  const toml::key& key = it->first;
  const toml::node& value = it->second;
  if (auto e = category_by_name(key.str(), n, out)) return e;
  if (const auto* vt = value.as_table()) {
    if (!vt->empty()) return DecodeError{"expected empty table", pos_of(value)};
  } else if (const auto* va = value.as_array()) {
    if (!va->empty()) return DecodeError{"expected empty array", pos_of(value)};
  } else {
    return DecodeError{"expected table, found " + std::string(type_name(value)), pos_of(value)};
  }
  return std::nullopt;
}

DecodeError dict_group_length_error(size_t n, const toml::node& at) {
  return DecodeError{"invalid length " + std::to_string(n) + ", expected struct DictGroup with 4 elements",
                     pos_of(at)};
}

MaybeError decode_dict_group(const toml::node& n, DictGroup& out) {
  DictGroup g;
  if (const auto* t = n.as_table()) {
    bool has_primary = false, has_category = false;
    for (const auto& [key, value] : members_in_order(*t)) {
      const std::string_view k = key->str();
      if (k == "primary") {
        if (auto e = decode_string(*value, g.primary)) return e;
        has_primary = true;
      } else if (k == "aliases") {
        if (auto e = decode_string_list(*value, g.aliases)) return e;
      } else if (k == "category") {
        if (auto e = decode_category(*value, g.category)) return e;
        has_category = true;
      } else if (k == "autoAdded") {
        if (auto e = decode_bool(*value, g.auto_added)) return e;
      }
    }
    if (!has_primary) return DecodeError{"missing field `primary`", pos_of(n)};
    if (!has_category) return DecodeError{"missing field `category`", pos_of(n)};
    out = std::move(g);
    return std::nullopt;
  }
  if (const auto* a = n.as_array()) {
    // By position; elements after the fourth are ignored.
    if (a->empty()) return dict_group_length_error(0, n);
    if (auto e = decode_string(*a->get(0), g.primary)) return e;
    if (a->size() >= 2) {
      if (auto e = decode_string_list(*a->get(1), g.aliases)) return e;
    }
    if (a->size() < 3) return dict_group_length_error(2, n);
    if (auto e = decode_category(*a->get(2), g.category)) return e;
    if (a->size() >= 4) {
      if (auto e = decode_bool(*a->get(3), g.auto_added)) return e;
    }
    out = std::move(g);
    return std::nullopt;
  }
  return invalid_type(n, "struct DictGroup");
}

MaybeError decode_department(const toml::table& root, DepartmentConfig& out) {
  DepartmentConfig c;
  for (const auto& [key, value] : members_in_order(root)) {
    const std::string_view k = key->str();
    if (k == "version") {
      if (auto e = decode_u32(*value, c.version)) return e;
    } else if (k == "whitelist") {
      if (auto e = decode_string_list(*value, c.whitelist)) return e;
    } else if (k == "dictionary") {
      const auto* a = value->as_array();
      if (a == nullptr) return invalid_type(*value, "a sequence");
      std::vector<DictGroup> groups;
      groups.reserve(a->size());
      for (const toml::node& el : *a) {
        DictGroup g;
        if (auto e = decode_dict_group(el, g)) return e;
        groups.push_back(std::move(g));
      }
      c.dictionary = std::move(groups);
    }
  }
  out = std::move(c);
  return std::nullopt;
}

// --- toml++ syntax errors ---

// toml++ words a repeated key as "cannot redefine existing <type> '<key>'"
// and places it at the value. Reword it as "duplicate key `k` in table `t`"
// (or "in document root") at the key, `t` being the enclosing table header
// plus any dotted prefix of the key.
std::optional<DecodeError> reword_duplicate(std::string_view text, const toml::parse_error& err) {
  const std::string_view desc = err.description();
  constexpr std::string_view kMarker = "cannot redefine existing ";
  const size_t at = desc.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t open = desc.find('\'', at + kMarker.size());
  const size_t close = desc.rfind('\'');
  if (open == std::string_view::npos || close <= open) return std::nullopt;
  const std::string_view kind = desc.substr(at + kMarker.size(), open - at - kMarker.size());
  std::string full_key(desc.substr(open + 1, close - open - 1));

  const uint32_t line = err.source().begin.line;
  std::string table_path;
  bool is_header = kind.find("table") != std::string_view::npos;
  if (is_header && desc.find("table header") == std::string_view::npos) is_header = false;
  if (!is_header) {
    // The last table header before the offending line.
    for (uint32_t l = line; l-- > 1;) {
      std::string_view s = nth_line(text, l);
      const size_t first = s.find_first_not_of(" \t");
      if (first == std::string_view::npos || s[first] != '[') continue;
      s.remove_prefix(first);
      const bool array = s.size() > 1 && s[1] == '[';
      s.remove_prefix(array ? 2 : 1);
      const size_t end = s.find(']');
      if (end == std::string_view::npos) break;
      s = s.substr(0, end);
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      table_path = std::string(s);
      break;
    }
  }
  std::string key = full_key;
  const size_t dot = full_key.rfind('.');
  if (dot != std::string::npos) {
    key = full_key.substr(dot + 1);
    if (!table_path.empty()) table_path += ".";
    table_path += full_key.substr(0, dot);
  }
  // Point at the start of the key on its line.
  const std::string_view content = nth_line(text, line);
  const size_t first = content.find_first_not_of(" \t");
  Pos pos{line, first == std::string_view::npos ? 1u : static_cast<uint32_t>(first + 1)};
  if (is_header) pos.column = 1;
  std::string message = "duplicate key `" + key + "` in ";
  message += table_path.empty() ? std::string("document root") : "table `" + table_path + "`";
  return DecodeError{std::move(message), pos};
}

// --- Writing ---

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t j = 1; j < len; ++j) {
      const unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// A TOML basic string; control characters are escaped.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Arrays of two or more elements are written one element per line.
void append_string_array(std::string& out, const std::vector<std::string>& items) {
  if (items.size() < 2) {
    out += '[';
    if (!items.empty()) append_string(out, items.front());
    out += ']';
    return;
  }
  out += "[\n";
  for (const std::string& s : items) {
    out += "    ";
    append_string(out, s);
    out += ",\n";
  }
  out += ']';
}

bool all_valid(const std::vector<std::string>& list) {
  return std::all_of(list.begin(), list.end(), [](const std::string& s) { return is_valid_utf8(s); });
}

constexpr std::string_view kInvalidUtf8 = "string is not valid UTF-8";

void append_dict_group(std::string& out, const DictGroup& g) {
  out += "primary = ";
  append_string(out, g.primary);
  out += "\naliases = ";
  append_string_array(out, g.aliases);
  out += "\ncategory = ";
  append_string(out, entity_category_name(g.category));
  out += "\nautoAdded = ";
  out += g.auto_added ? "true" : "false";
  out += '\n';
}

}  // namespace

Result<DepartmentConfig> parse_department_config_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& err) {
    if (auto dup = reword_duplicate(text, err)) return Error(format_error(text, *dup));
    const auto& b = err.source().begin;
    return Error(format_error(text, DecodeError{std::string(err.description()), Pos{b.line, b.column}}));
  } catch (const std::exception& err) {
    return Error(std::string(err.what()));
  }
  DepartmentConfig config;
  if (auto e = decode_department(root, config)) return Error(format_error(text, *e));
  return config;
}

Result<DictGroup> decode_dict_group_toml(const toml::node& node, std::string_view source) {
  DictGroup g;
  if (auto e = decode_dict_group(node, g)) return Error(format_error(source, *e));
  return g;
}

Result<std::string> serialize_dict_group_toml(const DictGroup& group) {
  if (!is_valid_utf8(group.primary) || !all_valid(group.aliases)) return Error(std::string(kInvalidUtf8));
  std::string out;
  out.reserve(128);
  append_dict_group(out, group);
  return out;
}

Result<std::string> serialize_department_config_toml(const DepartmentConfig& config) {
  if (!all_valid(config.whitelist)) return Error(std::string(kInvalidUtf8));
  for (const DictGroup& g : config.dictionary) {
    if (!is_valid_utf8(g.primary) || !all_valid(g.aliases)) return Error(std::string(kInvalidUtf8));
  }
  std::string out;
  out.reserve(128);
  out += "version = ";
  out += std::to_string(config.version);
  out += "\nwhitelist = ";
  append_string_array(out, config.whitelist);
  out += '\n';
  if (config.dictionary.empty()) {
    out += "dictionary = []\n";
    return out;
  }
  for (const DictGroup& g : config.dictionary) {
    out += "\n[[dictionary]]\n";
    append_dict_group(out, g);
  }
  return out;
}

}  // namespace tr::model
