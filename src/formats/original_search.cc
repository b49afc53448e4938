#include "formats/original_search.h"

#include <unicode/ucnv.h>

#include <algorithm>

#include "base/utf8.h"

#include "formats/unicode_text.h"

namespace tr::formats {

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  if (!is_valid_utf8(utf8)) return out;
  out.reserve(utf8.size() * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t n = utf8_char_length(utf8, i);
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(utf8[i + k])); };
    uint32_t cp = 0;
    if (n == 1) cp = b(0);
    else if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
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

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters written with the digits of a number or an amount.
bool is_number_punctuation(char32_t c) {
  static constexpr std::u32string_view kPunctuation = U" +-.,/:()%$¥￥€£，．－（）";
  return kPunctuation.find(c) != std::u32string_view::npos;
}

struct OriginalShape {
  size_t chars = 0;
  size_t digits = 0;
  bool ascii_alnum = true;  // only ASCII letters and digits
  bool letters = false;
  bool numeric = true;      // only digits and number punctuation
};

OriginalShape shape_of(std::string_view utf8) {
  OriginalShape shape;
  for (size_t i = 0; i < utf8.size();) {
    size_t len = 1;
    const char32_t c = decode_utf8_at(utf8, i, &len);
    i += len;
    ++shape.chars;
    const bool digit = (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
    if (digit) ++shape.digits;
    if (!(c < 0x80 && is_ascii_alnum(static_cast<unsigned char>(c)))) shape.ascii_alnum = false;
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) shape.letters = true;
    if (!digit && !is_number_punctuation(c)) shape.numeric = false;
  }
  return shape;
}

// Every offset at which `needle` occurs in `haystack`.
std::vector<size_t> offsets_of(std::string_view haystack, std::string_view needle) {
  std::vector<size_t> out;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    out.push_back(at);
  }
  return out;
}

}  // namespace

OriginalBytesSearch::OriginalBytesSearch(const std::vector<std::string>& originals,
                                         const OriginalSearchConditions& conditions,
                                         const std::vector<std::string>& whitelist)
    : conditions_(conditions) {
  auto encodings = [&conditions](std::string_view text) {
    std::vector<std::pair<std::string, size_t>> out{{std::string(text), 1}};
    if (!conditions.utf8_only) {
      out.emplace_back(utf8_to_utf16le(text), 2);
      out.emplace_back(utf8_to_gb18030(text), 1);
    }
    return out;
  };
  for (const std::string& original : originals) {
    if (original.empty()) continue;
    const OriginalShape shape = shape_of(original);
    if (shape.chars < conditions.min_chars) continue;
    if (conditions.standalone && shape.numeric && shape.digits < kMinNumberDigits) continue;
    Forms forms{original, shape.ascii_alnum,
                shape.ascii_alnum && shape.letters && shape.digits < kMinNumberDigits, {}};
    for (auto& encoding : encodings(original)) {
      std::string& encoded = encoding.first;
      const size_t unit = encoding.second;
      if (encoded.empty() || encoded.size() < conditions.min_form_bytes) continue;
      if (std::any_of(forms.encoded.begin(), forms.encoded.end(),
                      [&encoded](const Form& f) { return f.bytes == encoded; })) {
        continue;
      }
      Form form{std::move(encoded), unit, {}};
      for (const std::string& listed : whitelist) {
        if (listed.size() <= original.size() || listed.find(original) == std::string::npos) continue;
        for (auto& [listed_form, listed_unit] : encodings(listed)) {
          if (listed_unit != form.unit || listed_form.empty()) continue;
          std::vector<size_t> at = offsets_of(listed_form, form.bytes);
          if (!at.empty()) form.covering.emplace_back(std::move(listed_form), std::move(at));
        }
      }
      forms.encoded.push_back(std::move(form));
    }
    if (!forms.encoded.empty()) forms_.push_back(std::move(forms));
  }
}

bool OriginalBytesSearch::counts(const Forms& forms, const Form& form, std::string_view bytes, size_t pos) const {
  for (const auto& [listed, offsets] : form.covering) {
    for (size_t k : offsets) {
      if (pos >= k && bytes.substr(pos - k, listed.size()) == listed) return false;
    }
  }
  if (!conditions_.standalone || !forms.ascii_alnum) return true;
  // The ASCII character before and after, in the form's encoding.
  auto alnum_at = [&](size_t at) {
    if (at + form.unit > bytes.size()) return false;
    if (form.unit == 2 && bytes[at + 1] != 0) return false;
    return is_ascii_alnum(static_cast<unsigned char>(bytes[at]));
  };
  if (pos >= form.unit && alnum_at(pos - form.unit)) return false;
  return !alnum_at(pos + form.bytes.size());
}

OriginalBytesSearch OriginalBytesSearch::restricted_to_xml(std::string_view xml_text) const {
  OriginalBytesSearch out;
  out.conditions_ = conditions_;
  const bool references = xml_text.find("&#") != std::string_view::npos;
  for (const Forms& forms : forms_) {
    if (references || forms.original.find_first_of("&<>\"'") != std::string::npos ||
        xml_text.find(forms.original) != std::string_view::npos) {
      out.forms_.push_back(forms);
    }
  }
  return out;
}

std::optional<std::string> OriginalBytesSearch::find_in(std::string_view bytes, bool ascii_words) const {
  for (const Forms& forms : forms_) {
    if (!ascii_words && forms.ascii_word) continue;
    for (const Form& form : forms.encoded) {
      for (size_t at = bytes.find(form.bytes); at != std::string_view::npos; at = bytes.find(form.bytes, at + 1)) {
        if (counts(forms, form, bytes, at)) return forms.original;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tr::formats
