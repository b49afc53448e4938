// A small pull tokenizer for the XML parts of Office packages.
//
// The package writers must reproduce tags and text exactly as they were
// written, so every event carries the raw source bytes it was read from; a
// writer appends `raw` to copy an event unchanged. The tokenizer never
// expands a document type declaration: the only references it knows are the
// five predefined entities and character references, resolved on request
// with resolve_references().
//
// Well-formedness checked here: tags, comments, CDATA sections, processing
// instructions and document type declarations are complete; attributes have
// the form name="value" or name='value' with no "<" in the value; every end
// tag matches the innermost open start tag. Elements still open at the end
// of the input are not an error (the callers decide what an unfinished
// paragraph means).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tr::formats::xml {

enum class EventKind {
  kStartTag,     // <a ...>
  kEndTag,       // </a>
  kEmptyTag,     // <a .../>  (one event; not expanded into start and end)
  kText,         // character data between markup, still escaped
  kCData,        // <![CDATA[...]]>
  kComment,      // <!--...-->
  kDeclaration,  // <?...?>: the XML declaration and processing instructions
  kDocType,      // <!DOCTYPE ...>, skipped as a whole and never interpreted
  kEnd,          // end of input
};

struct Event {
  EventKind kind = EventKind::kEnd;
  // The exact source bytes of the event.
  std::string_view raw;
  // Qualified name of a start, end or empty-element tag.
  std::string_view name;
  // Start and empty-element tags: the source text between the name and the
  // closing ">" or "/>" (validated attribute list, possibly with white space).
  std::string_view attributes;
  // Text: the escaped text (same as raw). CDATA: the section's content.
  std::string_view text;
};

// Reads events from a document held by the caller; the views in each event
// point into that document and stay valid as long as it does.
class Reader {
 public:
  explicit Reader(std::string_view document) : doc_(document) {}

  // The next event, kEnd at the end of the input (and on every later call),
  // or an error text such as "mismatched end tag: expected </w:t>, found
  // </w:r> (line 3, column 17)". After an error the reader stays failed.
  Result<Event> next();

  // Byte offset of the next unread character.
  size_t offset() const { return pos_; }

  // The qualified name of the innermost element still open; empty when
  // none is (at the end of the input: the document was complete).
  std::string_view open_element() const { return open_.empty() ? std::string_view() : open_.back(); }

 private:
  Error fail(std::string what, size_t at);
  Result<Event> read_markup();
  Result<Event> read_tag();
  Result<Event> read_end_tag();

  std::string_view doc_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool failed_ = false;
  std::string error_;
};

// reader.next(), except that the end of the input inside an open element is
// an error ("unexpected end of input inside <w:p>"): a part cut off is never
// taken for a whole one.
Result<Event> next_in_whole_document(Reader& reader);

struct Attribute {
  std::string_view name;       // qualified name
  std::string_view raw_value;  // between the quotes, still escaped
};

// The attributes of a start or empty-element tag's `attributes` text, in
// source order. REQUIRES: `attributes` comes from an event of Reader, which
// has validated it.
std::vector<Attribute> parse_attributes(std::string_view attributes);

// The part of a qualified name after its last ':' (the whole name when it
// has none).
std::string_view local_name(std::string_view qualified_name);

// Appends `raw` to *out with "&amp;" "&lt;" "&gt;" "&quot;" "&apos;" and
// decimal or hexadecimal character references resolved. Error (and *out left
// with part of the text appended) for any other reference, an unterminated
// one or a character reference to no valid character.
Status append_resolved(std::string_view raw, std::string* out);
Result<std::string> resolve_references(std::string_view raw);

// append_resolved, except that a reference to any other entity (one that a
// document type declaration may define; such declarations are never
// expanded) is left out of *out instead of failing. With `left_out` given,
// each reference left out is added to it as (offset in *out where it stood,
// its source text "&name;"), so a writer can put it back as it was.
Status append_resolved_leaving_out_entities(std::string_view raw, std::string* out,
                                            std::vector<std::pair<size_t, std::string_view>>* left_out = nullptr);

// Appends `text` escaping & < > " ' as "&amp;" "&lt;" "&gt;" "&quot;" "&apos;".
void append_escaped(std::string_view text, std::string* out);

// Writes `event` back as read: an end tag by its name alone ("</name>", so
// white space before its ">" is not kept), every other event as its source
// bytes (tags with their attributes as written, text still escaped).
void append_event(const Event& event, std::string* out);

}  // namespace tr::formats::xml
