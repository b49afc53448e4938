// Searching bytes that no reader interprets (binary parts, parts the XML
// reader refuses, the text chunks of pictures) and markup values for the
// originals of a mapping, in the encodings text is commonly stored in.
#pragma once

#include <memory>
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
  // Only where it may be content: an original written in Latin letters and
  // digits (blanks and punctuation inside) counts only as a whole token, not
  // where a letter or digit adjoins it ("Single" in
  // "HPSmartDuplexSinglePageJob", "Links" in "LinksUpToDate"); and one made
  // only of digits and number punctuation counts only with at least
  // kMinNumberDigits digits (sizes, ids and amounts of a few digits occur in
  // any binary and any markup).
  bool standalone = false;
  // Only the UTF-8 form (text already decoded, such as markup values).
  bool utf8_only = false;
  // The bytes are (or hold) a PDF: with `standalone`, a Latin original is no
  // occurrence as the key of a PDF dictionary ("/Author (", "/Title<FEFF"),
  // which names a field; elsewhere "/home/zhangsan" is a path like any other.
  bool pdf = false;
};

// Digits an original of digits and number punctuation needs to count where
// OriginalSearchConditions::standalone holds.
inline constexpr size_t kMinNumberDigits = 7;

// Characters an original needs to count in a markup value that is not
// content (OriginalBytesSearch::find_in): a character of the markup's own
// words ("元" of a number format) is no sign of a document's text.
inline constexpr size_t kMinVocabularyChars = 2;

// The conditions for binary parts: at least three characters, four bytes
// per form, standalone.
inline constexpr OriginalSearchConditions kBinaryPartConditions{4, 3, true, false};
// Markup values: every original in its UTF-8 form, standalone; find_in's
// `content` tells the values an author or a program writes as content from
// the markup's own vocabulary.
inline constexpr OriginalSearchConditions kMarkupConditions{0, 0, true, true};
// Text files embedded in a package (valid UTF-8 without NUL bytes): every
// original in its UTF-8 form, standalone.
inline constexpr OriginalSearchConditions kTextFileConditions{0, 0, true, true};
// The string literals of formulas: every original in its UTF-8 form,
// standalone (short numbers are cell references and constants there).
inline constexpr OriginalSearchConditions kFormulaLiteralConditions{0, 0, true, true};
// The text chunks of a picture (comments, EXIF and XMP metadata): every
// original, standalone.
inline constexpr OriginalSearchConditions kPictureTextConditions{0, 0, true, false};

// The originals, each kept in UTF-8, UTF-16LE and GB18030 form (forms that
// equal another are kept once). An occurrence inside an occurrence of a
// whitelisted text (in the same form) does not count, as redaction leaves
// what lies inside a whitelisted text. Immutable after construction; copies
// (under(), restricted_to_xml()) share the forms and their automaton.
//
// Every form of every original is one pattern of one multi-pattern
// automaton, so a search reads its bytes once whatever the number of
// originals: its cost grows with the bytes plus the occurrences found.
class OriginalBytesSearch {
 public:
  // Empty originals are left out; an original that is not valid UTF-8 is
  // searched for in its own bytes only.
  explicit OriginalBytesSearch(const std::vector<std::string>& originals,
                               const OriginalSearchConditions& conditions = {},
                               const std::vector<std::string>& whitelist = {});

  // The same originals under other conditions (the forms and the automaton
  // are shared: one search built for an export serves every kind of place).
  OriginalBytesSearch under(const OriginalSearchConditions& conditions) const;

  // The first original (UTF-8) that `bytes` hold in any of its forms under
  // the conditions, in the order of the list; none when they hold none.
  // Without `content` (a value of the markup's own vocabulary, not written
  // as content), originals that are ASCII words (only ASCII letters, digits,
  // blanks and punctuation, with fewer than kMinNumberDigits digits, "Arial
  // Black" as well as "Jane") are not searched: the words markup itself is
  // written in ("paragraph", "standard", built-in style names); nor are
  // originals of fewer than kMinVocabularyChars characters.
  std::optional<std::string> find_in(std::string_view bytes, bool content = true) const;

  // The same search over the bytes of a PDF (OriginalSearchConditions::pdf).
  OriginalBytesSearch in_pdf() const;

  bool empty() const { return searched_count_ == 0; }

  // The same search for the originals that the values of the XML text
  // `xml_text` may hold: those it holds as written, and those its escapes
  // may spell (an original with a character XML escapes, or any original
  // when the text has character references). One pass over the text; a
  // part that holds no original skips its values.
  OriginalBytesSearch restricted_to_xml(std::string_view xml_text) const;

  // The forms and their automaton (defined where they are built).
  struct Index;

 private:
  OriginalBytesSearch() = default;
  void select(const OriginalSearchConditions& conditions);

  std::shared_ptr<const Index> index_;
  OriginalSearchConditions conditions_;
  // Per original of the index: whether it is searched under the conditions
  // (and the restriction).
  std::vector<bool> searched_;
  size_t searched_count_ = 0;
};

// `utf8` as UTF-16LE, without a byte-order mark; empty for text that is not
// valid UTF-8.
std::string utf8_to_utf16le(std::string_view utf8);
// `utf8` as GB18030; empty when it cannot be converted.
std::string utf8_to_gb18030(std::string_view utf8);

}  // namespace tr::formats
