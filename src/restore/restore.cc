#include "restore/restore.h"

#include <re2/re2.h>

#include <memory>
#include <unordered_map>

#include "restore/unicode_internal.h"

namespace tr::restore {
namespace {

// \s and \d of the pattern are the Unicode White_Space set and \p{Nd}; RE2's
// own \s and \d are ASCII-only, so both are spelled out.
#define TR_WS "[\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
constexpr const char kPlaceholderPattern[] =
    "([〔【\\[\\(（])" TR_WS "*([\\x{4e00}-\\x{9fa5}]" TR_WS "*\\p{Nd}{2,})" TR_WS "*([〕】\\]\\)）])";
#undef TR_WS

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

const re2::RE2& init_placeholder_regex() {
  static const re2::RE2* const re = [] {
    re2::RE2::Options opts;
    opts.set_encoding(re2::RE2::Options::EncodingUTF8);
    opts.set_log_errors(false);
    return new re2::RE2(kPlaceholderPattern, opts);
  }();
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

// The two lookup tables of one mapping list; entries are borrowed.
struct RestoreTables {
  std::unordered_map<std::string_view, const model::MappingEntry*> exact;
  std::unordered_map<std::string, const model::MappingEntry*> tolerant;

  explicit RestoreTables(const std::vector<model::MappingEntry>& mappings) {
    exact.reserve(mappings.size());
    tolerant.reserve(mappings.size());
    // Later entries replace earlier ones with the same token or key.
    for (const auto& e : mappings) {
      exact[e.token] = &e;
      tolerant[tolerant_token_key(e.token)] = &e;
    }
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

  const re2::RE2& re = init_placeholder_regex();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  size_t cursor = 0;
  while (cursor <= text.size() &&
         re.Match(input, cursor, text.size(), re2::RE2::UNANCHORED, groups, 4)) {
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    if (start > cursor) push_plain(text.substr(cursor, start - cursor));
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
      if (fuzzy != nullptr && fuzzy_confirmed) {
        out.restored_text.append(fuzzy->orig);
        out.segments.emplace_back(model::RestoredSegment{fuzzy->token, fuzzy->orig});
        ++out.exact_count;
      } else if (fuzzy != nullptr) {
        out.restored_text.append(raw);
        out.segments.emplace_back(model::FuzzySegment{std::string(raw), fuzzy->token, fuzzy->orig});
        ++out.fuzzy_count;
      } else {
        push_plain(raw);
      }
    }
    // A match is never empty (it holds two brackets), so the scan always advances.
    cursor = end;
  }
  if (cursor < text.size()) push_plain(text.substr(cursor));
  return out;
}

}  // namespace

model::DocRestoreResult restore_text(std::string_view doc_id, std::string_view text,
                                     const std::vector<model::MappingEntry>& mappings, bool fuzzy_confirmed) {
  return restore_with(RestoreTables(mappings), doc_id, text, fuzzy_confirmed);
}

std::function<std::string(std::string_view)> restore_text_closure(const std::string& doc_id,
                                                                  const std::vector<model::MappingEntry>& mappings,
                                                                  bool fuzzy_confirmed) {
  // The tables depend only on the mapping list: build them once per export
  // item rather than once per segment.
  auto tables = std::make_shared<const RestoreTables>(mappings);
  return [tables, &doc_id, fuzzy_confirmed](std::string_view segment) {
    return restore_with(*tables, doc_id, segment, fuzzy_confirmed).restored_text;
  };
}

}  // namespace tr::restore
