#include "restore/restore.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "redactor/session_table.h"
#include "restore/unicode_internal.h"

namespace tr::restore {
namespace {

// \s and \d of the pattern are the Unicode White_Space set and \p{Nd}; RE2's
// own \s and \d are ASCII-only, so both are spelled out.
#define TR_WS "[\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
constexpr const char kPlaceholderPattern[] =
    "([〔【\\[\\(（])" TR_WS "*([\\x{4e00}-\\x{9fa5}]" TR_WS "*\\p{Nd}{2,})" TR_WS "*([〕】\\]\\)）])";

// Leftovers of a token that an assistant rewrote further than the pattern
// above allows: any of many bracket pairs, white space and invisible format
// characters (zero-width spaces, joiners, marks) anywhere inside, and a
// number of one or more digits of any script (〔企1〕, 〔企０１〕, ［企01］).
#define TR_IGN "[\\x{09}-\\x{0D}\\x{85}\\p{Z}\\p{Cf}]"
constexpr const char kLeftoverBody[] =
    TR_IGN "*([\\x{4e00}-\\x{9fa5}](?:" TR_IGN "*\\p{Nd})+)" TR_IGN "*";
#undef TR_IGN
#undef TR_WS

// The brackets a leftover may stand in, in pairs: every opening bracket the
// restore reads a mark from (token_opening_brackets), and every closing one.
constexpr std::string_view kLeftoverOpening[] = {"〔", "【", "[", "(", "（", "［", "｛", "{",
                                                 "〖", "〘", "〚", "《", "〈", "「", "『", "<"};
constexpr std::string_view kLeftoverClosing[] = {"〕", "】", "]", ")", "）", "］", "｝", "}",
                                                 "〗", "〙", "〛", "》", "〉", "」", "』", ">"};

// A character class of `brackets`, ASCII ones escaped.
std::string bracket_class(std::span<const std::string_view> brackets) {
  std::string out = "[";
  for (std::string_view b : brackets) {
    if (b.size() == 1) out.push_back('\\');
    out.append(b);
  }
  out.push_back(']');
  return out;
}

std::string remove_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    char32_t cp = unicode_internal::decode_utf8(s, i, &len);
    if (!unicode_internal::is_white_space(cp)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// The category character and the number's value of a mark's body (digits of
// any script, leading zeros dropped), skipping white space and invisible
// format characters: "企01", "企 ０１" and "企1" all give "企1". Empty when
// the body is anything else.
std::string leftover_key(std::string_view body) {
  std::string category;
  std::string digits;
  size_t i = 0;
  while (i < body.size()) {
    size_t len = 0;
    const char32_t cp = unicode_internal::decode_utf8(body, i, &len);
    const std::string_view ch = body.substr(i, len);
    i += len;
    const auto c = static_cast<UChar32>(cp);
    if (unicode_internal::is_white_space(cp) || u_charType(c) == U_FORMAT_CHAR) continue;
    if (category.empty()) {
      if (cp < 0x4E00 || cp > 0x9FA5) return {};
      category = std::string(ch);
      continue;
    }
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return {};
    const int32_t digit = u_charDigitValue(c);
    if (digit == 0 && digits.empty()) continue;  // a leading zero
    digits.push_back(static_cast<char>('0' + digit));
  }
  if (category.empty()) return {};
  return category + (digits.empty() ? "0" : digits);
}

bool is_bracket(char32_t cp) {
  switch (cp) {
    case U'(': case U')': case U'[': case U']':
    case U'\u3010': case U'\u3011': case U'\u3014': case U'\u3015':
    case U'\uFF08': case U'\uFF09':
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// A UTF-8 pattern, compiled once and kept for the life of the process.
const re2::RE2* compile_pattern(const char* pattern) {
  re2::RE2::Options opts;
  opts.set_encoding(re2::RE2::Options::EncodingUTF8);
  opts.set_log_errors(false);
  return new re2::RE2(pattern, opts);
}

}  // namespace

std::span<const std::string_view> token_opening_brackets() { return kLeftoverOpening; }

const re2::RE2& init_placeholder_regex() {
  static const re2::RE2* const re = compile_pattern(kPlaceholderPattern);
  return *re;
}

std::string tolerant_token_key(std::string_view token) {
  size_t begin = 0, end = token.size();
  while (begin < end) {
    size_t len = 0;
    char32_t cp = unicode_internal::decode_utf8(token, begin, &len);
    if (!is_bracket(cp)) break;
    begin += len;
  }
  while (end > begin) {
    size_t start = unicode_internal::last_char_start(token, end);
    if (start < begin) break;
    size_t len = 0;
    char32_t cp = unicode_internal::decode_utf8(token, start, &len);
    if (!is_bracket(cp)) break;
    end = start;
  }
  return remove_white_space(token.substr(begin, end - begin));
}

namespace {

const re2::RE2& leftover_regex() {
  static const re2::RE2* const re = compile_pattern(
      (bracket_class(kLeftoverOpening) + kLeftoverBody + bracket_class(kLeftoverClosing)).c_str());
  return *re;
}

// The lookup tables of one mapping list; entries are borrowed.
struct RestoreTables {
  std::unordered_map<std::string_view, const model::MappingEntry*> exact;
  std::unordered_map<std::string, const model::MappingEntry*> tolerant;
  std::unordered_map<std::string, const model::MappingEntry*> leftover;  // by leftover_key

  explicit RestoreTables(const std::vector<model::MappingEntry>& mappings) {
    exact.reserve(mappings.size());
    tolerant.reserve(mappings.size());
    leftover.reserve(mappings.size());
    // The table as the engine reads it: an entry that gives a token of an
    // earlier one to another original is void, and of the entries that hold
    // the first one with a token or key keeps it.
    const std::vector<bool> holds = redactor::entries_that_hold(mappings);
    for (size_t i = 0; i < mappings.size(); ++i) {
      if (!holds[i]) continue;
      const model::MappingEntry& e = mappings[i];
      exact.emplace(e.token, &e);
      const std::string key = tolerant_token_key(e.token);
      std::string rest = leftover_key(key);
      if (!rest.empty()) leftover.emplace(std::move(rest), &e);
      tolerant.emplace(key, &e);
    }
  }

  const model::MappingEntry* find_leftover(std::string_view body) const {
    if (leftover.empty()) return nullptr;
    auto it = leftover.find(leftover_key(body));
    return it == leftover.end() ? nullptr : it->second;
  }
};

model::DocRestoreResult restore_with(const RestoreTables& tables, std::string_view doc_id, std::string_view text,
                                     bool fuzzy_confirmed) {
  const auto& exact = tables.exact;
  const auto& tolerant = tables.tolerant;
  model::DocRestoreResult out;
  out.doc_id = std::string(doc_id);
  out.restored_text.reserve(text.size());
  auto push_plain = [&](std::string_view piece) {
    out.restored_text.append(piece);
    out.segments.emplace_back(model::PlainSegment{std::string(piece)});
  };
  // A mark taken for `entry`: restored once the caller confirmed the
  // document's tolerant hits, otherwise held as written for review.
  auto push_tolerant = [&](std::string_view raw, const model::MappingEntry& entry) {
    if (fuzzy_confirmed) {
      out.restored_text.append(entry.orig);
      out.segments.emplace_back(model::RestoredSegment{entry.token, entry.orig});
      ++out.exact_count;
    } else {
      out.restored_text.append(raw);
      out.segments.emplace_back(model::FuzzySegment{std::string(raw), entry.token, entry.orig});
      ++out.fuzzy_count;
    }
  };
  // Text between marks: leftovers of known tokens in it are held like the
  // tolerant hits, never passed on as plain text.
  auto push_between = [&](std::string_view piece) {
    size_t at = 0;      // start of the plain text not pushed yet
    size_t search = 0;  // where the next look for a leftover starts
    if (!tables.leftover.empty()) {
      const re2::RE2& lre = leftover_regex();
      const re2::StringPiece in(piece.data(), piece.size());
      re2::StringPiece g[2];
      while (search < piece.size() && lre.Match(in, search, piece.size(), re2::RE2::UNANCHORED, g, 2)) {
        const size_t s = static_cast<size_t>(g[0].data() - piece.data());
        const size_t e = s + g[0].size();
        if (const model::MappingEntry* hit = tables.find_leftover(std::string_view(g[1].data(), g[1].size()))) {
          if (s > at) push_plain(piece.substr(at, s - at));
          push_tolerant(piece.substr(s, e - s), *hit);
          at = search = e;
        } else {
          // Not a known token: look again after its opening bracket, so that
          // a mark inside it is still seen.
          size_t len = 0;
          unicode_internal::decode_utf8(piece, s, &len);
          search = s + len;
        }
      }
    }
    if (at < piece.size()) push_plain(piece.substr(at));
  };

  const re2::RE2& re = init_placeholder_regex();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  size_t cursor = 0;
  while (cursor <= text.size() &&
         re.Match(input, cursor, text.size(), re2::RE2::UNANCHORED, groups, 4)) {
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    if (start > cursor) push_between(text.substr(cursor, start - cursor));
    const std::string_view raw = text.substr(start, end - start);

    const model::MappingEntry* hit = nullptr;
    if (!exact.empty()) {
      auto it = exact.find(raw);
      if (it != exact.end()) hit = it->second;
    }
    if (hit != nullptr) {
      out.restored_text.append(hit->orig);
      out.segments.emplace_back(model::RestoredSegment{hit->token, hit->orig});
      ++out.exact_count;
    } else {
      const model::MappingEntry* fuzzy = nullptr;
      if (!tolerant.empty()) {
        auto it = tolerant.find(remove_white_space(std::string_view(groups[2].data(), groups[2].size())));
        if (it != tolerant.end()) fuzzy = it->second;
      }
      if (fuzzy == nullptr) fuzzy = tables.find_leftover(std::string_view(groups[2].data(), groups[2].size()));
      if (fuzzy != nullptr) {
        push_tolerant(raw, *fuzzy);
      } else {
        push_plain(raw);
      }
    }
    // A match is never empty (it holds two brackets), so the scan always advances.
    cursor = end;
  }
  if (cursor < text.size()) push_between(text.substr(cursor));
  return out;
}

}  // namespace

model::DocRestoreResult restore_text(std::string_view doc_id, std::string_view text,
                                     const std::vector<model::MappingEntry>& mappings, bool fuzzy_confirmed) {
  return restore_with(RestoreTables(mappings), doc_id, text, fuzzy_confirmed);
}

std::function<std::string(std::string_view)> restore_text_closure(const std::string& doc_id,
                                                                  const std::vector<model::MappingEntry>& mappings,
                                                                  bool fuzzy_confirmed, uint64_t* fuzzy_count) {
  // The tables depend only on the mapping list: build them once per export
  // item rather than once per segment.
  auto tables = std::make_shared<const RestoreTables>(mappings);
  // The id is copied: callers may pass a temporary.
  return [tables, doc_id = doc_id, fuzzy_confirmed, fuzzy_count](std::string_view segment) {
    model::DocRestoreResult r = restore_with(*tables, doc_id, segment, fuzzy_confirmed);
    if (fuzzy_count != nullptr) *fuzzy_count += r.fuzzy_count;
    return std::move(r.restored_text);
  };
}

}  // namespace tr::restore
