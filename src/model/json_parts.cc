#include "model/json_parts.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace tr::model {
namespace {

constexpr size_t npos = std::string_view::npos;

class Splitter {
 public:
  Splitter(std::string_view s, size_t limit) : s_(s), limit_(limit == 0 ? 1 : limit) {}

  bool run(std::vector<std::string>& out) {
    parts_.emplace_back();
    if (!find_long_containers()) return false;
    const size_t b = skip_ws(0);
    const size_t e = end_of_value(b);
    if (e == npos || skip_ws(e) != s_.size()) return false;
    // Built apart: emitting adds parts, which may move the first.
    std::string root;
    if (!emit(b, e, root, "[")) return false;
    parts_[0] = std::move(root);
    out = std::move(parts_);
    return true;
  }

 private:
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  size_t skip_ws(size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\n' || s_[i] == '\r' || s_[i] == '\t')) ++i;
    return i;
  }

  // `i` at an opening quote: the index after the closing one.
  size_t end_of_string(size_t i) const {
    const char* p = s_.data();
    const size_t n = s_.size();
    for (++i; i < n;) {
      const void* q = std::memchr(p + i, '"', n - i);
      if (q == nullptr) return npos;
      const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - p);
      // Escaped when an odd number of backslashes stands before it.
      size_t slashes = 0;
      while (quote - slashes > i && p[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return quote + 1;
      i = quote + 1;
    }
    return npos;
  }

  // One pass over the text: where each container longer than a part ends, by
  // where it starts. Every other value is short, and found again by scanning it.
  bool find_long_containers() {
    std::vector<size_t> open;
    const char* p = s_.data();
    const size_t n = s_.size();
    for (size_t i = 0; i < n;) {
      const char c = p[i];
      if (c == '"') {
        i = end_of_string(i);
        if (i == npos) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        open.push_back(i);
      } else if (c == '}' || c == ']') {
        if (open.empty() || (c == '}') != (p[open.back()] == '{')) return false;
        if (i + 1 - open.back() > limit_) long_[open.back()] = i + 1;
        open.pop_back();
      }
      ++i;
    }
    return open.empty();
  }

  bool is_long(size_t b) const { return long_.count(b) != 0; }

  // A string longer than a part goes in pieces (not with parts too small to
  // hold an escape or a character whole).
  bool is_long_string(size_t b, size_t e) const { return s_[b] == '"' && e - b > limit_ && limit_ >= 16; }

  // Sends the string [b, e) as parts `[path, "piece"]`, each appended to it.
  void split_string(size_t b, size_t e, const std::string& path) {
    const size_t end = e - 1;
    for (size_t i = b + 1; i < end;) {
      const size_t p = i + limit_ < end ? piece_end(i, i + limit_) : end;
      std::string part;
      part.reserve(path.size() + (p - i) + 6);
      part += '[';
      part += path;
      part += "],\"";
      part.append(s_.substr(i, p - i));
      part += "\"]";
      parts_.push_back(std::move(part));
      i = p;
    }
  }

  // Where a piece of a string that starts at `i` may end, at or before `p`:
  // never inside a UTF-8 character or an escape.
  size_t piece_end(size_t i, size_t p) const {
    while (p > i && (static_cast<unsigned char>(s_[p]) & 0xC0) == 0x80) --p;
    // The nearest backslash before `p`: an escape it starts may reach past `p`.
    for (size_t q = p; q > i && p - q < 6;) {
      if (s_[--q] != '\\') continue;
      size_t before = 0;
      while (q - before > i && s_[q - before - 1] == '\\') ++before;
      if (before % 2 == 0 && q + (s_[q + 1] == 'u' ? 6 : 2) > p) p = q;
      break;
    }
    // Nor between the two halves of a character written as a surrogate pair.
    if (p >= i + 6 && s_[p - 6] == '\\' && s_[p - 5] == 'u' && (s_[p - 4] == 'D' || s_[p - 4] == 'd') &&
        std::string_view("89abAB").find(s_[p - 3]) != npos) {
      size_t before = 0;
      while (p - 6 - before > i && s_[p - 7 - before] == '\\') ++before;
      if (before % 2 == 0) p -= 6;
    }
    return p;
  }

  size_t end_of_value(size_t i) const {
    const char c = at(i);
    if (c == '"') return end_of_string(i);
    if (c == '{' || c == '[') {
      if (auto it = long_.find(i); it != long_.end()) return it->second;
      size_t depth = 0;
      while (i < s_.size()) {
        const char ch = s_[i];
        if (ch == '"') {
          i = end_of_string(i);
          if (i == npos) return npos;
          continue;
        }
        if (ch == '{' || ch == '[') {
          ++depth;
        } else if (ch == '}' || ch == ']') {
          if (--depth == 0) return i + 1;
        }
        ++i;
      }
      return npos;
    }
    const size_t start = i;
    while (i < s_.size() && std::string_view(",}] \n\r\t").find(s_[i]) == npos) ++i;
    return i == start ? npos : i;
  }

  static std::string child_path(std::string_view path, std::string_view step) {
    std::string out(path);
    if (out.size() > 1) out += ',';
    out.append(step);
    return out;
  }

  static std::string make_part(std::string_view path, std::string_view items) {
    std::string part;
    part.reserve(path.size() + items.size() + 5);
    part += '[';
    part.append(path);
    part += "],[";
    part.append(items);
    part += "]]";
    return part;
  }

  // Writes the value [b, e) to `out`, its long arrays empty and their items
  // sent as further parts. `path`: the JSON array of the steps to it, unclosed.
  bool emit(size_t b, size_t e, std::string& out, const std::string& path) {
    if (is_long_string(b, e) && path.size() > 1) {
      out += "\"\"";
      split_string(b, e, path);
      return true;
    }
    if (!is_long(b)) {
      out.append(s_.substr(b, e - b));
      return true;
    }
    if (s_[b] == '{') return emit_object(b, out, path);
    return emit_array(b, out, path);
  }

  bool emit_object(size_t b, std::string& out, const std::string& path) {
    out += '{';
    size_t i = skip_ws(b + 1);
    if (at(i) == '}') {
      out += '}';
      return true;
    }
    for (bool first = true;; first = false) {
      if (at(i) != '"') return false;
      const size_t key_end = end_of_string(i);
      if (key_end == npos) return false;
      const std::string_view key = s_.substr(i, key_end - i);
      i = skip_ws(key_end);
      if (at(i) != ':') return false;
      const size_t vb = skip_ws(i + 1);
      const size_t ve = end_of_value(vb);
      if (ve == npos) return false;
      if (!first) out += ',';
      out.append(key);
      out += ':';
      if (!emit(vb, ve, out, child_path(path, key))) return false;
      i = skip_ws(ve);
      if (at(i) == ',') {
        i = skip_ws(i + 1);
        continue;
      }
      if (at(i) != '}') return false;
      out += '}';
      return true;
    }
  }

  bool emit_array(size_t b, std::string& out, const std::string& path) {
    out += "[]";
    size_t i = skip_ws(b + 1);
    if (at(i) == ']') return true;
    // Short items side by side in the text go out as that stretch of it.
    size_t run_begin = npos;
    size_t run_end = npos;
    auto flush = [&] {
      if (run_begin == npos) return;
      parts_.push_back(make_part(path, s_.substr(run_begin, run_end - run_begin)));
      run_begin = npos;
    };
    for (size_t index = 0;; ++index) {
      const size_t vb = i;
      const size_t ve = end_of_value(vb);
      if (ve == npos) return false;
      if (is_long(vb) || is_long_string(vb, ve)) {
        flush();
        // The item goes ahead of the parts that fill its own arrays.
        const size_t slot = parts_.size();
        parts_.emplace_back();
        std::string item;
        if (!emit(vb, ve, item, child_path(path, std::to_string(index)))) return false;
        parts_[slot] = make_part(path, item);
      } else {
        if (run_begin == npos) run_begin = vb;
        run_end = ve;
        if (run_end - run_begin >= limit_) flush();
      }
      i = skip_ws(ve);
      if (at(i) == ',') {
        i = skip_ws(i + 1);
        continue;
      }
      if (at(i) != ']') return false;
      flush();
      return true;
    }
  }

  std::string_view s_;
  size_t limit_;
  std::unordered_map<size_t, size_t> long_;
  std::vector<std::string> parts_;
};

}  // namespace

std::vector<std::string> split_json_parts(std::string_view json, size_t part_bytes) {
  std::vector<std::string> parts;
  if (json.size() > part_bytes && Splitter(json, part_bytes).run(parts)) return parts;
  return {std::string(json)};
}

PartedAnswer parted_answer(std::string_view value_json, uint64_t answer_id, size_t part_bytes) {
  std::vector<std::string> parts = split_json_parts(value_json, part_bytes);
  PartedAnswer out;
  const std::string head =
      "{\"ok\":true,\"parts\":" + std::to_string(parts.size()) + ",\"answer\":" + std::to_string(answer_id) + "}\n";
  out.first.reserve(head.size() + parts[0].size());
  out.first = head;
  out.first += parts[0];
  out.rest.reserve(parts.size() - 1);
  for (size_t i = 1; i < parts.size(); ++i) out.rest.push_back(std::move(parts[i]));
  return out;
}

}  // namespace tr::model
