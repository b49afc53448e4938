// Searching bytes that no reader interprets (binary parts, parts the XML
// reader refuses, the text chunks of pictures) and markup values for the
// originals of a mapping, in the encodings text is commonly stored in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tr::formats {

// Which occurrences of an original count.
struct OriginalSearchConditions {
  // Forms shorter than this many bytes are not searched: for compressed
  // streams, where two or three bytes occur by chance, a one-character
  // original in UTF-16LE or GB18030 would be found in nearly every part.
  size_t min_form_bytes = 0;
  // Originals of fewer characters are not searched (0: all are).
  size_t min_chars = 0;
  // Only where it may be content: an original made only of ASCII letters
  // and digits counts only where it is not part of a longer run of them
  // ("Single" in "HPSmartDuplexSinglePageJob" does not), and one made only
  // of digits and number punctuation counts only with at least
  // kMinNumberDigits digits (sizes, ids and amounts of a few digits occur in
  // any binary and any markup).
  bool standalone = false;
  // Only the UTF-8 form (text already decoded, such as markup values).
  bool utf8_only = false;
};

// Digits an original of digits and number punctuation needs to count where
// OriginalSearchConditions::standalone holds.
inline constexpr size_t kMinNumberDigits = 7;

// The conditions for binary parts and markup values: at least three
// characters, four bytes per form, standalone.
inline constexpr OriginalSearchConditions kBinaryPartConditions{4, 3, true, false};
inline constexpr OriginalSearchConditions kMarkupConditions{0, 3, true, true};
// The text chunks of a picture (comments, EXIF and XMP metadata): every
// original, standalone.
inline constexpr OriginalSearchConditions kPictureTextConditions{0, 0, true, false};

// The originals, each kept in UTF-8, UTF-16LE and GB18030 form (forms that
// equal another are kept once). An occurrence inside an occurrence of a
// whitelisted text (in the same form) does not count, as redaction leaves
// what lies inside a whitelisted text. Immutable after construction.
class OriginalBytesSearch {
 public:
  // Empty originals are left out; an original that is not valid UTF-8 is
  // searched for in its own bytes only.
  explicit OriginalBytesSearch(const std::vector<std::string>& originals,
                               const OriginalSearchConditions& conditions = {},
                               const std::vector<std::string>& whitelist = {});

  // The first original (UTF-8) that `bytes` hold in any of its forms under
  // the conditions, in the order of the list; none when they hold none.
  // Without `ascii_words`, originals that are ASCII words (letters, or
  // letters and fewer than kMinNumberDigits digits) are not searched: the
  // words markup itself is written in ("paragraph", "standard", built-in
  // style and font names).
  std::optional<std::string> find_in(std::string_view bytes, bool ascii_words = true) const;

  bool empty() const { return forms_.empty(); }

  // The same search for the originals that the values of the XML text
  // `xml_text` may hold: those it holds as written, and those its escapes
  // may spell (an original with a character XML escapes, or any original
  // when the text has character references). Values are searched one by
  // one; a part that holds no original skips them all.
  OriginalBytesSearch restricted_to_xml(std::string_view xml_text) const;

 private:
  struct Form {
    std::string bytes;
    size_t unit = 1;  // bytes per ASCII character (2 in UTF-16LE)
    // Whitelisted texts in the same encoding that hold this form, each with
    // the offsets at which they hold it.
    std::vector<std::pair<std::string, std::vector<size_t>>> covering;
  };
  struct Forms {
    std::string original;
    bool ascii_alnum = false;  // only ASCII letters and digits
    bool ascii_word = false;   // and letters among them, numbers aside
    std::vector<Form> encoded;
  };
  OriginalBytesSearch() = default;
  bool counts(const Forms& forms, const Form& form, std::string_view bytes, size_t pos) const;

  OriginalSearchConditions conditions_;
  std::vector<Forms> forms_;
};

// `utf8` as UTF-16LE, without a byte-order mark; empty for text that is not
// valid UTF-8.
std::string utf8_to_utf16le(std::string_view utf8);
// `utf8` as GB18030; empty when it cannot be converted.
std::string utf8_to_gb18030(std::string_view utf8);

}  // namespace tr::formats
