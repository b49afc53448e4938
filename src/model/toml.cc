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

constexpr size_t kMaxQuotedLine = 160;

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
  // A line of thousands of characters is quoted by its beginning only, so
  // that the refusal stays readable.
  std::string_view line = nth_line(text, e.pos.line);
  uint32_t marker = column;
  if (line.size() > kMaxQuotedLine) {
    size_t cut = kMaxQuotedLine;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
    marker = std::min<uint32_t>(marker, static_cast<uint32_t>(cut) + 1);
    out += line;
    out += "…";
  } else {
    out += line;
  }
  out += "\n";
  out += gutter + "|" + std::string(marker, ' ') + "^\n";
  out += e.message;
  out += "\n";
  return out;
}

// --- Descriptions of found values, worded as in the JSON decode errors. ---

std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return describe_string(n.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      JsonNumber number;
      number.kind = JsonNumber::Kind::kFloat;
      number.d = n.as_floating_point()->get();
      return number.describe();
    }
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

MaybeError category_by_name(std::string_view name, const toml::node& at, EntityCategory& out) {
  const EntityCategory* all = all_entity_categories();
  for (size_t i = 0; i < kEntityCategoryCount; ++i) {
    if (entity_category_name(all[i]) == name) {
      out = all[i];
      return std::nullopt;
    }
  }
  return DecodeError{codec::Codec<EntityCategory>::unknown_variant(name), pos_of(at)};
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
// and places it at the value (or at the '[' of a repeated table header). Its
// quoting of the key is not reliable (quoted and dotted keys come out
// mangled), so the key and its table are found again in the text itself: a
// light scan of the document up to the error position that follows table
// headers, keys, strings and brackets. The result reads "duplicate key `k` in
// table `t`" or "duplicate key `k` in document root", positioned at the key
// (at the '[' of a header); `t` is the path of the table that holds the key:
// the table header, the keys leading to an inline table or array of inline
// tables on the way, and any dotted prefix of the key.

using KeyPath = std::vector<std::string>;

std::string join_path(const KeyPath& path, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Skips a string value starting at s[i] (a quote), multi-line forms included.
void skip_string(std::string_view s, size_t& i) {
  const char q = s[i];
  const bool triple = s.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
  i += triple ? 3 : 1;
  while (i < s.size()) {
    if (q == '"' && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == q && (!triple || s.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''"))) {
      i += triple ? 3 : 1;
      // A closing triple quote may be followed by up to two more quotes.
      while (triple && i < s.size() && s[i] == q) ++i;
      return;
    }
    ++i;
  }
}

// One key segment at s[i]: bare, "basic" (escapes decoded) or 'literal'.
bool parse_key_segment(std::string_view s, size_t& i, std::string& out) {
  out.clear();
  if (i >= s.size()) return false;
  if (s[i] == '\'') {
    const size_t end = s.find('\'', i + 1);
    if (end == std::string_view::npos) return false;
    out.assign(s.substr(i + 1, end - i - 1));
    i = end + 1;
    return true;
  }
  if (s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] != '\\') {
        out += s[i++];
        continue;
      }
      if (i + 1 >= s.size()) return false;
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'u':
        case 'U': {
          const size_t n = e == 'u' ? 4 : 8;
          uint32_t cp = 0;
          if (s.size() - i < n) return false;
          auto r = std::from_chars(s.data() + i, s.data() + i + n, cp, 16);
          if (r.ptr != s.data() + i + n) return false;
          append_utf8(out, cp);
          i += n;
          break;
        }
        default: out += e;
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  const size_t start = i;
  while (i < s.size() && is_bare_key_char(s[i])) ++i;
  out.assign(s.substr(start, i - start));
  return i > start;
}

// A whole (possibly dotted) key at s[i]; stops after its last segment.
bool parse_key_path(std::string_view s, size_t& i, KeyPath& out) {
  out.clear();
  std::string seg;
  for (;;) {
    if (!parse_key_segment(s, i, seg)) return false;
    out.push_back(seg);
    size_t j = i;
    while (j < s.size() && is_blank(s[j])) ++j;
    if (j >= s.size() || s[j] != '.') return true;
    ++j;
    while (j < s.size() && is_blank(s[j])) ++j;
    i = j;
  }
}

// Byte offset of a 1-based line and a 1-based column counted in characters.
size_t offset_of(std::string_view text, uint32_t line, uint32_t column) {
  size_t i = 0;
  for (uint32_t l = 1; l < line && i < text.size(); ++l) {
    const size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) return text.size();
    i = nl + 1;
  }
  for (uint32_t c = 1; c < column && i < text.size() && text[i] != '\n'; ++c) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

Pos pos_at(std::string_view text, size_t offset) {
  Pos p{1, 1};
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

struct FoundKey {
  KeyPath path;  // full path from the document root
  size_t offset = 0;
};

// Scans the document up to `stop` and returns the last key of a key-value
// pair met on the way, with the path of the table it belongs to. The text
// before `stop` has already been read successfully by toml++.
std::optional<FoundKey> last_key_before(std::string_view s, size_t stop) {
  struct Open {
    char bracket;
    KeyPath path;
  };
  KeyPath header;
  std::vector<Open> open;
  std::optional<FoundKey> last;
  bool expect_key = true;
  size_t i = 0;
  while (i < stop && i < s.size()) {
    const char c = s[i];
    if (is_blank(c) || c == '\r') {
      ++i;
    } else if (c == '\n') {
      ++i;
      if (open.empty()) expect_key = true;
    } else if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (expect_key && open.empty() && c == '[') {
      const bool array = i + 1 < s.size() && s[i + 1] == '[';
      i += array ? 2 : 1;
      while (i < s.size() && is_blank(s[i])) ++i;
      if (!parse_key_path(s, i, header)) return std::nullopt;
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (expect_key && c == '}' && !open.empty() && open.back().bracket == '{') {
      open.pop_back();
      expect_key = false;
      ++i;
    } else if (expect_key) {
      FoundKey k;
      k.offset = i;
      KeyPath segs;
      if (!parse_key_path(s, i, segs)) return std::nullopt;
      k.path = open.empty() ? header : open.back().path;
      k.path.insert(k.path.end(), segs.begin(), segs.end());
      while (i < s.size() && is_blank(s[i])) ++i;
      if (i >= s.size() || s[i] != '=') return std::nullopt;
      ++i;
      last = std::move(k);
      expect_key = false;
    } else if (c == '"' || c == '\'') {
      skip_string(s, i);
    } else if (c == '{' || c == '[') {
      // A container opened as the value of a key belongs to that key; one
      // opened inside an array belongs to the array's key.
      KeyPath path = !open.empty() && open.back().bracket == '[' ? open.back().path
                                                                 : (last ? last->path : KeyPath{});
      open.push_back(Open{c, std::move(path)});
      expect_key = c == '{';
      ++i;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      ++i;
    } else if (c == ',') {
      ++i;
      if (!open.empty() && open.back().bracket == '{') expect_key = true;
    } else {
      ++i;
    }
  }
  return last;
}

// toml++ builds nested tables and arrays recursively, so a dotted key or a
// table header of tens of thousands of parts runs it out of stack. Tables and
// arrays may nest this deep, counting every part of a dotted key and of the
// enclosing table header, as the JSON reader allows.
constexpr size_t kMaxNesting = 127;

// The first key, table header or opening bracket that nests deeper than
// kMaxNesting, checked before the text reaches toml++. Text this scan cannot
// follow is left to toml++, which refuses it at or before that point.
std::optional<DecodeError> nesting_error(std::string_view s) {
  struct Open {
    char bracket;
    size_t depth;  // of the array or inline table itself
  };
  const auto too_deep = [&](size_t offset) {
    return DecodeError{"recursion limit exceeded", pos_at(s, offset)};
  };
  size_t header = 0;      // parts of the current table header
  size_t key_depth = 0;   // depth of the key whose value is being read
  std::vector<Open> open;
  bool expect_key = true;
  KeyPath segs;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_blank(c) || c == '\r') {
      ++i;
    } else if (c == '\n') {
      ++i;
      if (open.empty()) expect_key = true;
    } else if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (expect_key && open.empty() && c == '[') {
      const size_t at = i;
      i += i + 1 < s.size() && s[i + 1] == '[' ? 2 : 1;
      while (i < s.size() && is_blank(s[i])) ++i;
      if (!parse_key_path(s, i, segs)) return std::nullopt;
      if (segs.size() > kMaxNesting) return too_deep(at);
      header = segs.size();
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (expect_key && c == '}' && !open.empty() && open.back().bracket == '{') {
      open.pop_back();
      expect_key = false;
      ++i;
    } else if (expect_key) {
      const size_t at = i;
      if (!parse_key_path(s, i, segs)) return std::nullopt;
      key_depth = (open.empty() ? header : open.back().depth) + segs.size();
      if (key_depth > kMaxNesting) return too_deep(at);
      while (i < s.size() && is_blank(s[i])) ++i;
      if (i >= s.size() || s[i] != '=') return std::nullopt;
      ++i;
      expect_key = false;
    } else if (c == '"' || c == '\'') {
      skip_string(s, i);
    } else if (c == '{' || c == '[') {
      // An element of an array sits one level below it; a key's value sits
      // at the key's depth.
      const size_t depth = !open.empty() && open.back().bracket == '[' ? open.back().depth + 1 : key_depth;
      if (depth > kMaxNesting) return too_deep(i);
      open.push_back(Open{c, depth});
      expect_key = c == '{';
      ++i;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      ++i;
    } else if (c == ',') {
      ++i;
      if (!open.empty() && open.back().bracket == '{') expect_key = true;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<DecodeError> reword_duplicate(std::string_view text, const toml::parse_error& err) {
  const std::string_view desc = err.description();
  constexpr std::string_view kMarker = "cannot redefine existing ";
  const size_t at = desc.find(kMarker);
  if (at == std::string_view::npos || desc.find('\'', at) == std::string_view::npos) return std::nullopt;
  const auto& b = err.source().begin;
  const size_t stop = offset_of(text, b.line, b.column);

  KeyPath path;
  size_t key_offset = stop;
  if (desc.starts_with("Error while parsing table header") && stop < text.size() && text[stop] == '[') {
    // A repeated table header: the error sits at its '['.
    size_t i = stop + (stop + 1 < text.size() && text[stop + 1] == '[' ? 2 : 1);
    while (i < text.size() && is_blank(text[i])) ++i;
    if (!parse_key_path(text, i, path)) return std::nullopt;
  } else if (desc.starts_with("Error while parsing key-value pair")) {
    std::optional<FoundKey> found = last_key_before(text, stop);
    if (!found) return std::nullopt;
    path = std::move(found->path);
    key_offset = found->offset;
  } else {
    return std::nullopt;
  }
  if (path.empty()) return std::nullopt;
  std::string message = "duplicate key `" + path.back() + "` in ";
  message += path.size() == 1 ? std::string("document root") : "table `" + join_path(path, path.size() - 1) + "`";
  return DecodeError{std::move(message), pos_at(text, key_offset)};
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

Result<DepartmentConfig> parse_department_config_toml(std::string_view text, std::optional<TomlSyntaxStop>* syntax) {
  // The reader gave up on the text itself: note where, as the header shows it.
  const auto stopped = [&](const DecodeError& e) {
    if (syntax != nullptr && e.pos.line != 0) *syntax = TomlSyntaxStop{e.pos.line, std::max<uint32_t>(e.pos.column, 1)};
    return Error(format_error(text, e));
  };
  if (auto e = nesting_error(text)) return stopped(*e);
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& err) {
    if (auto dup = reword_duplicate(text, err)) return stopped(*dup);
    const auto& b = err.source().begin;
    return stopped(DecodeError{std::string(err.description()), Pos{b.line, b.column}});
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
