/*
 * Splits an XML text into events without copying it, and converts between escaped and plain text.
 * Reader::next returns a run of text or, at a "<", lets read_markup choose the routine for that
 * markup; each one moves pos_ only after the whole construct has been checked. Start tags push
 * their name on open_ and end tags must match and pop it, which is how a cut-off document is
 * noticed. References stay unresolved in the events until a caller asks for them through
 * resolve_into's wrappers.
 */
#include "formats/xml.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace tr::formats::xml {
namespace {

// The four white space characters of XML. isspace would also accept others, such as form feed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that may appear in a name. Deliberately lenient (any non-ASCII byte,
// letters, digits and punctuation other than markup delimiters): the parts
// we read come from Office writers, and we only ever compare names.
bool is_name_byte(char c) {
  // Leaving out '/' lets the name in `<br/>` end at "br", and leaving out '&' and blanks keeps
  // stray ampersands from passing as references in is_reference_name.
  switch (c) {
    case ' ': case '\t': case '\r': case '\n':
    case '/': case '>': case '<': case '=': case '"': case '\'': case '&':
      return false;
    default:
      return true;
  }
}

// Needs pos to be at most s.size(); beyond that the subtraction wraps and compare throws.
bool starts_with_at(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

// The characters XML 1.0 allows in a document (its Char production).
bool is_xml_char(uint32_t cp) {
  // The gaps refuse most control characters, the surrogates D800 to DFFF, and FFFE and FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

Error Reader::fail(std::string what, size_t at) {
  size_t line = 1;
  size_t line_start = 0;
  // Lines are counted only here, from the start of the document, so reading without errors pays
  // nothing for it.
  for (size_t i = 0; i < at && i < doc_.size(); ++i) {
    if (doc_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The message is kept because every later next() must return this same error.
  failed_ = true;
  error_ = what + " (line " + std::to_string(line) + ", column " +
           std::to_string(at - line_start + 1) + ")";
  return Error(error_);
}

Result<Event> next_in_whole_document(Reader& reader) {
  Result<Event> ev = reader.next();
  // This error does not go through fail(): it has no position and the reader is not marked as
  // failed. Another call meets the end again and gives the same error.
  if (ev.ok() && ev->kind == EventKind::kEnd && !reader.open_element().empty()) {
    return Error("unexpected end of input inside <" + std::string(reader.open_element()) + ">");
  }
  return ev;
}

Result<Event> Reader::next() {
  if (failed_) return Error(error_);
  // A default Event has the kind kEnd, and pos_ stays put, so the end can be asked for again.
  if (pos_ >= doc_.size()) return Event{};
  if (doc_[pos_] == '<') return read_markup();
  // Text runs to the next "<" or to the end of the document; a ">" within it is ordinary text.
  const void* lt = std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_);
  size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - doc_.data()) : doc_.size();
  Event ev;
  ev.kind = EventKind::kText;
  ev.raw = ev.text = doc_.substr(pos_, end - pos_);
  pos_ = end;
  return ev;
}

Result<Event> Reader::read_markup() {
  const size_t start = pos_;
  // Most markup is a start or end tag: tell them by the second byte before
  // comparing longer openings.
  const char second = start + 1 < doc_.size() ? doc_[start + 1] : '\0';
  if (second == '/') return read_end_tag();
  // A "<" as the last byte gives '\0' here and goes to read_tag, which reports a missing name.
  if (second != '?' && second != '!') return read_tag();
  Event ev;
  if (starts_with_at(doc_, start, "<?")) {
    // The search starts behind the opening so that its "?" is not used twice: "<?>" is not
    // complete.
    size_t end = doc_.find("?>", start + 2);
    if (end == std::string_view::npos) return fail("unterminated processing instruction", start);
    ev.kind = EventKind::kDeclaration;
    pos_ = end + 2;
    ev.raw = doc_.substr(start, pos_ - start);
    return ev;
  }
  if (starts_with_at(doc_, start, "<!--")) {
    // Starting at + 4 keeps the dashes of the opening out of the match, so "<!-->" is still open.
    size_t end = doc_.find("-->", start + 4);
    if (end == std::string_view::npos) return fail("unterminated comment", start);
    ev.kind = EventKind::kComment;
    pos_ = end + 3;
    ev.raw = doc_.substr(start, pos_ - start);
    return ev;
  }
  if (starts_with_at(doc_, start, "<![CDATA[")) {
    size_t end = doc_.find("]]>", start + 9);
    if (end == std::string_view::npos) return fail("unterminated CDATA section", start);
    ev.kind = EventKind::kCData;
    // Only the content between the markers. Nothing is escaped in CDATA, so "&amp;" here means
    // those five characters and must not be resolved.
    ev.text = doc_.substr(start + 9, end - start - 9);
    pos_ = end + 3;
    ev.raw = doc_.substr(start, pos_ - start);
    return ev;
  }
  if (starts_with_at(doc_, start, "<!DOCTYPE")) {
    // Skip to the closing '>' outside quotes and outside the internal subset.
    // Nothing in it is interpreted: declared entities stay unknown.
    size_t i = start + 9;
    // In `<!DOCTYPE a [<!ENTITY b "x>y">]>` the "[" raises depth to 1, the quoted ">" is skipped,
    // the next ">" is passed over at depth 1, "]" brings depth back to 0, and the last ">" ends
    // the declaration.
    int depth = 0;
    char quote = 0;
    for (; i < doc_.size(); ++i) {
      char c = doc_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        // A stray "]" must not take depth below zero, or no later ">" would be seen as the end.
        if (depth > 0) --depth;
      } else if (depth > 0 && starts_with_at(doc_, i, "<!--")) {
        // Comments are jumped over whole, since an apostrophe in one would otherwise open a quote.
        size_t end = doc_.find("-->", i + 4);
        if (end == std::string_view::npos) {
          i = doc_.size();  // an unterminated comment leaves the declaration open
          break;
        }
        // Stops on the ">" of "-->"; the loop's own step then moves past it.
        i = end + 2;
      } else if (c == '>' && depth == 0) {
        break;
      }
    }
    if (i >= doc_.size()) return fail("unterminated document type declaration", start);
    ev.kind = EventKind::kDocType;
    pos_ = i + 1;
    ev.raw = doc_.substr(start, pos_ - start);
    return ev;
  }
  // Must follow the longer openings, which also begin with "<!". They are compared with case, so
  // "<!doctype" ends here.
  if (starts_with_at(doc_, start, "<!")) return fail("unknown markup declaration", start);
  return read_tag();
}

Result<Event> Reader::read_tag() {
  const size_t start = pos_;
  size_t i = start + 1;
  while (i < doc_.size() && is_name_byte(doc_[i])) ++i;
  if (i == start + 1) return fail("missing tag name", start);
  Event ev;
  ev.name = doc_.substr(start + 1, i - start - 1);
  const size_t attrs_start = i;
  // Each round skips blanks, then either ends the tag or checks one attribute. Nothing is stored
  // for the attributes; parse_attributes splits them later if a caller wants them.
  for (;;) {
    bool had_space = false;
    while (i < doc_.size() && is_space(doc_[i])) {
      ++i;
      had_space = true;
    }
    if (i >= doc_.size()) return fail("unexpected end of input inside tag", start);
    char c = doc_[i];
    // Tested before had_space, because the end of a tag needs no blank in front of it.
    if (c == '>' || c == '/') {
      if (c == '/') {
        if (i + 1 >= doc_.size() || doc_[i + 1] != '>') return fail("expected '>' after '/'", i);
        ev.kind = EventKind::kEmptyTag;
      } else {
        ev.kind = EventKind::kStartTag;
      }
      // The blanks around the list are included: `<a b="c" />` gives ` b="c" `.
      ev.attributes = doc_.substr(attrs_start, i - attrs_start);
      pos_ = i + (c == '/' ? 2 : 1);
      ev.raw = doc_.substr(start, pos_ - start);
      // An empty-element tag is not pushed, as no end tag will come to pop it.
      if (ev.kind == EventKind::kStartTag) open_.push_back(ev.name);
      return ev;
    }
    // Refuses attributes run together, as in `<a b="c"d="e">`.
    if (!had_space) return fail("expected white space before attribute", i);
    size_t name_start = i;
    while (i < doc_.size() && is_name_byte(doc_[i])) ++i;
    if (i == name_start) return fail("invalid attribute name", i);
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '=') return fail("expected '=' after attribute name", i);
    ++i;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\'')) {
      return fail("expected quoted attribute value", i);
    }
    char quote = doc_[i];
    // Only the same kind of quote ends the value, so the other kind may stand inside it.
    size_t value_end = doc_.find(quote, i + 1);
    if (value_end == std::string_view::npos) return fail("unterminated attribute value", i);
    if (doc_.substr(i + 1, value_end - i - 1).find('<') != std::string_view::npos) {
      return fail("'<' in attribute value", i);
    }
    i = value_end + 1;
  }
}

Result<Event> Reader::read_end_tag() {
  const size_t start = pos_;
  size_t i = start + 2;
  while (i < doc_.size() && is_name_byte(doc_[i])) ++i;
  std::string_view name = doc_.substr(start + 2, i - start - 2);
  if (name.empty()) return fail("missing end tag name", start);
  while (i < doc_.size() && is_space(doc_[i])) ++i;
  if (i >= doc_.size()) return fail("unexpected end of input inside end tag", start);
  if (doc_[i] != '>') return fail("expected '>' in end tag", i);
  // Must come before back(), which is undefined on an empty vector.
  if (open_.empty()) {
    return fail("unexpected end tag </" + std::string(name) + ">", start);
  }
  // Qualified names are compared, prefix included: `</x:a>` does not close `<a>`.
  if (open_.back() != name) {
    return fail("mismatched end tag: expected </" + std::string(open_.back()) + ">, found </" +
                    std::string(name) + ">",
                start);
  }
  // Popped only after all checks, so open_ still names the open element when an end tag is
  // refused.
  open_.pop_back();
  Event ev;
  ev.kind = EventKind::kEndTag;
  ev.name = name;
  pos_ = i + 1;
  ev.raw = doc_.substr(start, pos_ - start);
  return ev;
}

// Leans on the checks of read_tag: from the end of a name it skips "=" and blanks alike up to the
// quote. A repeated name is kept each time, so the caller decides which one counts.
std::vector<Attribute> parse_attributes(std::string_view a) {
  std::vector<Attribute> out;
  size_t i = 0;
  for (;;) {
    while (i < a.size() && is_space(a[i])) ++i;
    if (i >= a.size()) break;
    size_t name_start = i;
    while (i < a.size() && is_name_byte(a[i])) ++i;
    std::string_view name = a.substr(name_start, i - name_start);
    while (i < a.size() && a[i] != '"' && a[i] != '\'') ++i;
    if (i >= a.size()) break;
    char quote = a[i];
    size_t end = a.find(quote, i + 1);
    // Text that was not checked ends the list here instead of reading past the end.
    if (end == std::string_view::npos || name.empty()) break;
    out.push_back(Attribute{name, a.substr(i + 1, end - i - 1)});
    i = end + 1;
  }
  return out;
}

// The prefix is dropped without looking up its namespace, so "a:t" and "w:t" both give "t".
std::string_view local_name(std::string_view qualified_name) {
  size_t colon = qualified_name.rfind(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

namespace {

// A name as an entity reference may hold it: not empty, name bytes only.
bool is_reference_name(std::string_view ref) {
  if (ref.empty()) return false;
  for (char c : ref) {
    if (!is_name_byte(c)) return false;
  }
  return true;
}

// Text is added behind what *out already holds, and an error leaves the part resolved so far in
// place. `left_out` may be null when the caller does not need the references.
Status resolve_into(std::string_view raw, std::string* out, bool leave_out_entities,
                    std::vector<std::pair<size_t, std::string_view>>* left_out) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out->append(raw.substr(i));
      break;
    }
    out->append(raw.substr(i, amp - i));
    // Takes the nearest ";", however far. In "a & b; c" the reference is then " b", whose blank
    // makes it no name, so it is an error even when entities are left out.
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      return Error("unterminated reference at byte " + std::to_string(amp));
    }
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "amp") {
      out->push_back('&');
    } else if (ref == "lt") {
      out->push_back('<');
    } else if (ref == "gt") {
      out->push_back('>');
    } else if (ref == "quot") {
      out->push_back('"');
    } else if (ref == "apos") {
      out->push_back('\'');
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // Only a small "x" marks hexadecimal: in "&#X41;" the "X" is read as a decimal digit and
      // refused.
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        if (!ok) break;
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          ok = false;
          break;
        }
        // "&#x41;" gives 4, then 4 * 16 + 1 = 65, the letter A. The limit is tested after each
        // digit, so cp is at most 0x10FFFF before the next step and cannot overflow 32 bits.
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Leading zeros are allowed; anything past the last code point is not.
        if (cp > 0x10FFFF) ok = false;
      }
      if (!ok || !is_xml_char(cp)) {
        return Error("invalid character reference &" + std::string(ref) + ";");
      }
      append_utf8(out, cp);
    } else if (leave_out_entities && is_reference_name(ref)) {
      // Entities declared in a DTD are never expanded: the reference stands
      // for nothing here.
      if (left_out) left_out->emplace_back(out->size(), raw.substr(amp, semi + 1 - amp));
    } else {
      // The name is cut to 32 bytes to keep the message short when the ";" was far away.
      return Error("unknown entity &" + std::string(ref.substr(0, 32)) + ";");
    }
    // Goes on behind the reference, so resolved text is not read again: "&amp;lt;" gives "&lt;",
    // not "<".
    i = semi + 1;
  }
  return Status::Ok();
}

}  // namespace

Status append_resolved(std::string_view raw, std::string* out) {
  return resolve_into(raw, out, /*leave_out_entities=*/false, nullptr);
}

// Offsets in `left_out` count from the start of *out, including text it held before the call.
Status append_resolved_leaving_out_entities(std::string_view raw, std::string* out,
                                            std::vector<std::pair<size_t, std::string_view>>* left_out) {
  return resolve_into(raw, out, /*leave_out_entities=*/true, left_out);
}

Result<std::string> resolve_references(std::string_view raw) {
  std::string out;
  // Enough for the whole result, as no reference resolves to more bytes than it is written with.
  out.reserve(raw.size());
  Status s = append_resolved(raw, &out);
  if (!s.ok()) return Error(s.error());
  return out;
}

// Escaping both quotes makes the result fit for text and for attribute values in either quote.
// Pass plain text only: an "&amp;" already there becomes "&amp;amp;".
void append_escaped(std::string_view text, std::string* out) {
  out->reserve(out->size() + text.size());
  for (char c : text) {
    switch (c) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\'': out->append("&apos;"); break;
      default: out->push_back(c);
    }
  }
}

void append_event(const Event& event, std::string* out) {
  // Only the name is used, so an end tag event without source bytes can be written too. A kEnd
  // event has an empty raw and adds nothing.
  if (event.kind == EventKind::kEndTag) {
    out->append("</");
    out->append(event.name);
    out->push_back('>');
  } else {
    out->append(event.raw);
  }
}

}  // namespace tr::formats::xml
