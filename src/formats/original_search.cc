/*
 * Finds which original, if any, occurs in a run of bytes, under conditions on length, token
 * boundaries and whitelisted surroundings. The constructor encodes the originals, records where
 * whitelisted texts cover them, and builds one shared Index of patterns. select() then marks the
 * originals that the conditions leave in play. find_in walks the pattern hits, drops those that
 * Index::counts rejects, and returns the original that comes first in the list. Derived searches
 * share the Index and differ only in their conditions and marks.
 */
#include "formats/original_search.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <unordered_map>

#include "base/term_matcher.h"
#include "base/utf8.h"

#include "formats/unicode_text.h"

namespace tr::formats {

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  if (!is_valid_utf8(utf8)) return out;
  // Two output bytes per input byte is the most needed: ASCII grows from one to two, three-byte
  // characters shrink to two, and four-byte ones stay at four.
  out.reserve(utf8.size() * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    // The validity check above lets the loop read continuation bytes without testing the bounds
    // again.
    const size_t n = utf8_char_length(utf8, i);
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(utf8[i + k])); };
    uint32_t cp = 0;
    if (n == 1) cp = b(0);
    else if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // Characters past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 | 0x3D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out;
}

// The buffer is twice the input because a character of two UTF-8 bytes may need four in GB18030.
std::string utf8_to_gb18030(std::string_view utf8) {
  if (utf8.empty() || !is_valid_utf8(utf8)) return {};
  // GB18030 takes at most four bytes per character, as UTF-8 does.
  std::string out(utf8.size() * 2 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = ucnv_convert("GB18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                       utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status) || written < 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters of the Latin blocks past ASCII (accented and extended letters).
bool is_latin_letter_beyond_ascii(char32_t c) {
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the letters of their
  // block.
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF);
}

// A character a Latin token is made of.
bool is_latin_word_char(char32_t c) { return is_ascii_alnum(c) || is_latin_letter_beyond_ascii(c); }

// Characters written with the digits of a number or an amount.
bool is_number_punctuation(char32_t c) {
  static constexpr std::u32string_view kPunctuation = U" +-.,/:()%$¥￥€£，．－（）";
  return kPunctuation.find(c) != std::u32string_view::npos;
}

// What follows the key of a PDF dictionary ("/Author (", "/Title<FEFF").
bool follows_pdf_key(char32_t c) {
  return c == U' ' || c == U'\r' || c == U'\n' || c == U'\t' || c == U'(' || c == U'<' || c == U'[';
}

enum class Encoding : uint8_t { kUtf8, kUtf16le, kGb18030 };

// Every offset at which `needle` occurs in `haystack`.
std::vector<size_t> offsets_of(std::string_view haystack, std::string_view needle) {
  std::vector<size_t> out;
  // Advancing by one byte keeps overlapping occurrences: "aa" in "aaa" is found at 0 and 1.
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    out.push_back(at);
  }
  return out;
}

// The character of `bytes` in `encoding` that ends at `end`, or starts at
// `start`; 0 when there is none. GB18030 is read for its ASCII only.
char32_t char_before(std::string_view bytes, size_t end, Encoding encoding) {
  if (end == 0 || end > bytes.size()) return 0;
  switch (encoding) {
    case Encoding::kUtf16le:
      // One UTF-16 unit is read, not a whole character. Half of a surrogate pair is no Latin
      // letter or digit, so it bounds a token like any other sign.
      if (end < 2) return 0;
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[end - 2]) |
                                   (static_cast<unsigned char>(bytes[end - 1]) << 8));
    case Encoding::kUtf8: {
      const size_t at = utf8_prev_char_start(bytes, end);
      size_t len = 1;
      const char32_t c = decode_utf8_at(bytes, at, &len);
      // The decoded character must end exactly at `end`; otherwise no whole character precedes the
      // occurrence.
      return at + len == end ? c : 0;
    }
    case Encoding::kGb18030: {
      const auto c = static_cast<unsigned char>(bytes[end - 1]);
      return c < 0x80 ? c : 0;
    }
  }
  return 0;
}

char32_t char_at(std::string_view bytes, size_t start, Encoding encoding) {
  if (start >= bytes.size()) return 0;
  switch (encoding) {
    case Encoding::kUtf16le:
      if (start + 2 > bytes.size()) return 0;
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[start]) |
                                   (static_cast<unsigned char>(bytes[start + 1]) << 8));
    case Encoding::kUtf8: {
      size_t len = 1;
      return decode_utf8_at(bytes, start, &len);
    }
    case Encoding::kGb18030: {
      // The first byte of a multi-byte GB18030 character is 0x80 or above, so a lower byte at a
      // character's start is ASCII.
      const auto c = static_cast<unsigned char>(bytes[start]);
      return c < 0x80 ? c : 0;
    }
  }
  return 0;
}

}  // namespace

// Everything that does not depend on the conditions, which is why searches under different
// conditions can share it.
struct OriginalBytesSearch::Index {
  struct Form {
    std::string bytes;
    Encoding encoding = Encoding::kUtf8;
    // Whitelisted texts in the same encoding that hold this form, each with
    // the offsets at which they hold it.
    std::vector<std::pair<std::string, std::vector<size_t>>> covering;
  };
  struct Forms {
    std::string original;
    // Counted in characters, except for an original that is not valid UTF-8, where shape_of counts
    // bytes.
    size_t chars = 0;
    size_t digits = 0;
    bool numeric = true;  // only digits and number punctuation
    // Written in Latin letters and digits, blanks and ASCII punctuation
    // inside: a token, bounded where it starts (ends) with a letter or digit.
    bool latin = true;
    bool starts_with_word_char = false;
    bool ends_with_word_char = false;
    bool starts_with_letter = false;
    bool escaped_in_xml = false;  // holds a character XML escapes
    // Only ASCII, fewer than kMinNumberDigits digits: searched only where
    // find_in's `content` holds.
    bool ascii_word = true;
    std::vector<Form> encoded;  // the UTF-8 form first
  };
  // `forms` indexes Index::forms, and `form` indexes that entry's `encoded`.
  struct Owner {
    uint32_t forms;
    uint32_t form;
  };

  std::vector<Forms> forms;
  // One pattern per distinct form; owners[p] are the forms it is.
  std::unique_ptr<TermMatcher> matcher;  // null: no forms, or over the matcher's budget
  // Views into the bytes held by `forms`, which must not be changed or moved once these are
  // filled.
  std::vector<std::string_view> patterns;
  std::vector<std::vector<Owner>> owners;

  // Calls `visit(owner, offset)` for every occurrence of every form in
  // `bytes`, in no particular order.
  template <typename Visit>
  void each_occurrence(std::string_view bytes, Visit&& visit) const {
    // A match's pattern number is its position in `patterns`, so it indexes `owners` directly.
    if (matcher != nullptr) {
      std::vector<TermMatcher::Match> found;
      matcher->find_all(bytes, &found);
      for (const TermMatcher::Match& m : found) {
        for (const Owner& owner : owners[m.pattern]) visit(owner, m.start);
      }
      return;
    }
    // Patterns past the matcher's budget: each searched on its own.
    for (size_t p = 0; p < patterns.size(); ++p) {
      for (size_t at = bytes.find(patterns[p]); at != std::string_view::npos; at = bytes.find(patterns[p], at + 1)) {
        for (const Owner& owner : owners[p]) visit(owner, at);
      }
    }
  }

  // Decides whether one occurrence, at `pos`, is a real one. The whitelist applies under all
  // conditions; the token and PDF rules apply only to Latin originals with `standalone`.
  bool counts(const OriginalSearchConditions& conditions, const Forms& of, const Form& form, std::string_view bytes,
              size_t pos) const {
    for (const auto& [listed, offsets] : form.covering) {
      for (size_t k : offsets) {
        // Steps back by the offset inside the whitelisted text and compares it whole. With "Bank
        // of Jane" listed, "Jane" lies at offset 8, so a hit at 20 is covered when bytes 12 to 23
        // spell the listed text. The test pos >= k keeps the subtraction from wrapping near the
        // start.
        if (pos >= k && bytes.substr(pos - k, listed.size()) == listed) return false;
      }
    }
    // Originals with other characters, such as Chinese, count wherever they occur, since no blank
    // need separate them from the text around them.
    if (!conditions.standalone || !of.latin) return true;
    const size_t end = pos + form.bytes.size();
    const char32_t before = char_before(bytes, pos, form.encoding);
    const char32_t after = char_at(bytes, end, form.encoding);
    // Each end is bounded only if the original has a letter or digit there. At the edge of the
    // bytes the neighbour is 0, which is no word character, so the edge counts as a boundary.
    if (of.starts_with_word_char && is_latin_word_char(before)) return false;
    if (of.ends_with_word_char && is_latin_word_char(after)) return false;
    // The key of a PDF dictionary names a field; the value follows it.
    return !(conditions.pdf && of.starts_with_letter && before == U'/' && follows_pdf_key(after));
  }
};

namespace {

using Index = OriginalBytesSearch::Index;

// Classifies an original once by reading its characters; select, counts and find_in later rely on
// these flags instead of decoding it again.
Index::Forms shape_of(const std::string& original) {
  Index::Forms shape;
  shape.original = original;
  shape.escaped_in_xml = original.find_first_of("&<>\"'") != std::string::npos;
  // Without decodable characters no token rule can apply. Both conversions return nothing for such
  // text, so only its own bytes become a form.
  if (!is_valid_utf8(original)) {
    shape.latin = shape.ascii_word = shape.numeric = false;
    shape.chars = original.size();
    return shape;
  }
  char32_t first = 0;
  char32_t last = 0;
  for (size_t i = 0; i < original.size();) {
    size_t len = 1;
    const char32_t c = decode_utf8_at(original, i, &len);
    i += len;
    if (shape.chars++ == 0) first = c;
    last = c;
    // Full-width digits add to the count too, though they make the original neither Latin nor an
    // ASCII word.
    const bool digit = (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
    if (digit) ++shape.digits;
    const bool ascii_printable = c >= 0x20 && c < 0x7F;
    if (!ascii_printable) shape.ascii_word = false;
    if (!ascii_printable && !is_latin_letter_beyond_ascii(c)) shape.latin = false;
    if (!digit && !is_number_punctuation(c)) shape.numeric = false;
  }
  // Enough digits make the text distinctive: "AB1234567" has seven and is searched even in values
  // that are not content, unlike "AB12".
  if (shape.digits >= kMinNumberDigits) shape.ascii_word = false;
  shape.starts_with_word_char = is_latin_word_char(first);
  shape.ends_with_word_char = is_latin_word_char(last);
  shape.starts_with_letter = shape.starts_with_word_char && !(first >= U'0' && first <= U'9');
  return shape;
}

// Tested twice: select asks whether an original has some usable form, and find_in asks it of the
// form that was hit, because the matcher reports all forms whatever the conditions.
bool form_searched(const OriginalSearchConditions& conditions, const Index::Form& form) {
  return form.bytes.size() >= conditions.min_form_bytes &&
         (!conditions.utf8_only || form.encoding == Encoding::kUtf8);
}

}  // namespace

OriginalBytesSearch::OriginalBytesSearch(const std::vector<std::string>& originals,
                                         const OriginalSearchConditions& conditions,
                                         const std::vector<std::string>& whitelist) {
  auto index = std::make_shared<Index>();
  auto encodings = [](std::string_view text) {
    return std::vector<std::pair<std::string, Encoding>>{{std::string(text), Encoding::kUtf8},
                                                         {utf8_to_utf16le(text), Encoding::kUtf16le},
                                                         {utf8_to_gb18030(text), Encoding::kGb18030}};
  };
  for (const std::string& original : originals) {
    if (original.empty()) continue;
    Index::Forms forms = shape_of(original);
    for (auto& encoded_form : encodings(original)) {
      std::string& encoded = encoded_form.first;  // a plain name: lambdas may capture it
      const Encoding encoding = encoded_form.second;
      if (encoded.empty()) continue;
      // For ASCII text the GB18030 form repeats the UTF-8 one. The first is kept, so the form
      // stays marked kUtf8 and remains searched under `utf8_only`.
      if (std::any_of(forms.encoded.begin(), forms.encoded.end(),
                      [&encoded](const Index::Form& f) { return f.bytes == encoded; })) {
        continue;
      }
      Index::Form form{std::move(encoded), encoding, {}};
      for (const std::string& listed : whitelist) {
        // Only a longer text that contains the original can cover it.
        if (listed.size() <= original.size() || listed.find(original) == std::string::npos) continue;
        for (auto& [listed_form, listed_encoding] : encodings(listed)) {
          // Offsets are in bytes and hold for one encoding only: "Jane" in "Bank of Jane" is at 8
          // in UTF-8 but at 16 in UTF-16LE.
          if (listed_encoding != form.encoding || listed_form.empty()) continue;
          std::vector<size_t> at = offsets_of(listed_form, form.bytes);
          if (!at.empty()) form.covering.emplace_back(std::move(listed_form), std::move(at));
        }
      }
      forms.encoded.push_back(std::move(form));
    }
    index->forms.push_back(std::move(forms));
  }
  // Equal forms of different originals are one pattern with two owners.
  std::unordered_map<std::string_view, uint32_t> pattern_of;
  for (size_t i = 0; i < index->forms.size(); ++i) {
    const std::vector<Index::Form>& encoded = index->forms[i].encoded;
    for (size_t k = 0; k < encoded.size(); ++k) {
      // The number offered is the next free one; if the form is already known, `it` points to the
      // earlier pattern and only an owner is added.
      auto [it, added] = pattern_of.emplace(encoded[k].bytes, static_cast<uint32_t>(index->patterns.size()));
      if (added) {
        index->patterns.push_back(encoded[k].bytes);
        index->owners.emplace_back();
      }
      index->owners[it->second].push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(k)});
    }
  }
  // A failed build is no error here: the matcher stays null and each_occurrence searches pattern
  // by pattern, with the same hits at a higher cost.
  if (Result<std::unique_ptr<TermMatcher>> built = TermMatcher::build(index->patterns); built.ok()) {
    index->matcher = std::move(*built);
  }
  // select reads index_, so it has to be set first.
  index_ = std::move(index);
  select(conditions);
}

// Recomputes the marks from nothing, so the result depends only on the index and the conditions
// given.
void OriginalBytesSearch::select(const OriginalSearchConditions& conditions) {
  conditions_ = conditions;
  searched_.assign(index_->forms.size(), false);
  searched_count_ = 0;
  for (size_t i = 0; i < index_->forms.size(); ++i) {
    const Index::Forms& forms = index_->forms[i];
    if (forms.chars < conditions.min_chars) continue;
    // "1,200" has four digits and is left out; "1,234,567" has seven and stays.
    if (conditions.standalone && forms.numeric && forms.digits < kMinNumberDigits) continue;
    // One usable form is enough. With a minimum of four bytes, "abc" fails in UTF-8 at three bytes
    // but stays in play through its six bytes of UTF-16LE.
    if (std::none_of(forms.encoded.begin(), forms.encoded.end(),
                     [&conditions](const Index::Form& f) { return form_searched(conditions, f); })) {
      continue;
    }
    searched_[i] = true;
    ++searched_count_;
  }
}

// Starts from the whole index, so a restriction made by restricted_to_xml is not carried over.
OriginalBytesSearch OriginalBytesSearch::under(const OriginalSearchConditions& conditions) const {
  OriginalBytesSearch out;
  out.index_ = index_;
  out.select(conditions);
  return out;
}

OriginalBytesSearch OriginalBytesSearch::restricted_to_xml(std::string_view xml_text) const {
  OriginalBytesSearch out = *this;
  // A character reference can spell any character, so a text that holds one rules out no original
  // and the search is returned unrestricted.
  if (searched_count_ == 0 || xml_text.find("&#") != std::string_view::npos) return out;
  out.searched_.assign(searched_.size(), false);
  out.searched_count_ = 0;
  // An original may be hit many times, so it is counted only when first marked; empty() and
  // find_in depend on that count.
  auto keep = [&out](size_t i) {
    if (!out.searched_[i]) {
      out.searched_[i] = true;
      ++out.searched_count_;
    }
  };
  for (size_t i = 0; i < searched_.size(); ++i) {
    if (searched_[i] && index_->forms[i].escaped_in_xml) keep(i);
  }
  // The UTF-8 form is the original as written.
  index_->each_occurrence(xml_text, [&](const Index::Owner& owner, size_t) {
    if (owner.form == 0 && searched_[owner.forms]) keep(owner.forms);
  });
  return out;
}

OriginalBytesSearch OriginalBytesSearch::in_pdf() const {
  OriginalBytesSearch out = *this;
  // select does not look at `pdf`, so the marks remain right and any restriction is kept.
  out.conditions_.pdf = true;
  return out;
}

std::optional<std::string> OriginalBytesSearch::find_in(std::string_view bytes, bool content) const {
  if (searched_count_ == 0) return std::nullopt;
  // One past the last index stands for "nothing found". Hits arrive in no particular order, so the
  // lowest index accepted so far is kept, and hits that cannot lower it are skipped before the
  // costlier checks.
  size_t best = searched_.size();
  index_->each_occurrence(bytes, [&](const Index::Owner& owner, size_t at) {
    if (owner.forms >= best || !searched_[owner.forms]) return;
    const Index::Forms& forms = index_->forms[owner.forms];
    // Outside content, "Jane" is skipped as an ASCII word and "元" for being a single character.
    if (!content && (forms.ascii_word || forms.chars < kMinVocabularyChars)) return;
    const Index::Form& form = forms.encoded[owner.form];
    if (form_searched(conditions_, form) && index_->counts(conditions_, forms, form, bytes, at)) best = owner.forms;
  });
  if (best == searched_.size()) return std::nullopt;
  return index_->forms[best].original;
}

}  // namespace tr::formats
