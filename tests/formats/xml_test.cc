/*
 * Checks the XML reader, which hands out one event at a time and leaves text and attributes in
 * source form, and the helpers that work on those raw pieces. The describe function drives the
 * reader to its end or first error and writes the events as one string, so the tables below can
 * compare whole documents. Resolving references and splitting attributes are separate steps that
 * the caller takes after an event has been read.
 */
#include "formats/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace tr::formats::xml {
namespace {

// Events as compact strings: S(name|attrs) E(name) M(name|attrs) T(text) C(cdata) ! ? D.
Result<std::string> describe(std::string_view doc) {
  Reader reader(doc);
  std::string out;
  std::string raw_concat;
  for (;;) {
    Result<Event> ev = reader.next();
    // The first error ends the walk and its text is passed on unchanged, which lets the malformed
    // cases compare the exact message. The check of the collected source is then skipped.
    if (!ev.ok()) return Error(ev.error());
    // Collected before the switch so that skipped kinds such as comments count as well.
    raw_concat += ev->raw;
    switch (ev->kind) {
      case EventKind::kStartTag: out += "S(" + std::string(ev->name) + "|" + std::string(ev->attributes) + ")"; break;
      case EventKind::kEndTag: out += "E(" + std::string(ev->name) + ")"; break;
      case EventKind::kEmptyTag: out += "M(" + std::string(ev->name) + "|" + std::string(ev->attributes) + ")"; break;
      case EventKind::kText: out += "T(" + std::string(ev->text) + ")"; break;
      case EventKind::kCData: out += "C(" + std::string(ev->text) + ")"; break;
      case EventKind::kComment: out += "!"; break;
      case EventKind::kDeclaration: out += "?"; break;
      case EventKind::kDocType: out += "D"; break;
      case EventKind::kEnd:
        // Every byte of the input belongs to exactly one event.
        EXPECT_EQ(raw_concat, doc);
        return out;
    }
  }
}

// Attributes keep the blanks, quotes and order of the source, starting right after the tag name,
// while an end tag's name drops the blank in "</w:t >". References stay unresolved. The DOCTYPE
// case hides "]>" in a quoted value and "]" in a comment; neither may end the declaration.
TEST(XmlReaderTest, EventsKeepTheirSourceForm) {
  struct Case {
    const char* doc;
    const char* events;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<a x='1'  y = \"2\">t &amp; u</a>",
       "?T(\n)S(a| x='1'  y = \"2\")T(t &amp; u)E(a)"},
      {"<w:p><w:r/><w:t xml:space=\"preserve\"> a </w:t ></w:p>",
       "S(w:p|)M(w:r|)S(w:t| xml:space=\"preserve\")T( a )E(w:t)E(w:p)"},
      {"<a><!-- c --><![CDATA[<x>&]]><?pi d?></a>", "S(a|)!C(<x>&)?E(a)"},
      {"<!DOCTYPE a [<!ENTITY e \"]>\"> <!-- ] --> ]><a>&e;</a>", "DS(a|)T(&e;)E(a)"},
      {"<a>></a>", "S(a|)T(>)E(a)"},
      {"<a><b>", "S(a|)S(b|)"},  // unclosed elements at the end are the caller's business
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Result<std::string> got = describe(c.doc);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.events);
  }
}

// The position is where the faulty piece starts, counted from 1. In "<a><b></a></b>" two tags of
// three characters come first, so the wrong end tag is at column 7. Unclosed constructs are
// reported at their opening, and a '<' within a value at the value's opening quote, column 6.
TEST(XmlReaderTest, RejectsMalformedMarkup) {
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"<a><b></a></b>", "mismatched end tag: expected </b>, found </a> (line 1, column 7)"},
      {"<a>\n</b>", "mismatched end tag: expected </a>, found </b> (line 2, column 1)"},
      {"</a>", "unexpected end tag </a> (line 1, column 1)"},
      {"<a", "unexpected end of input inside tag (line 1, column 1)"},
      {"<a x=1>", "expected quoted attribute value (line 1, column 6)"},
      {"<a x=\"1\"y=\"2\">", "expected white space before attribute (line 1, column 9)"},
      {"<a x=\"<\">", "'<' in attribute value (line 1, column 6)"},
      {"<a><!-- x", "unterminated comment (line 1, column 4)"},
      {"<a><![CDATA[x", "unterminated CDATA section (line 1, column 4)"},
      {"<?xml", "unterminated processing instruction (line 1, column 1)"},
      {"<!DOCTYPE a [", "unterminated document type declaration (line 1, column 1)"},
      {"<!DOCTYPE a [<!-- x]>", "unterminated document type declaration (line 1, column 1)"},
      {"<!ELEMENT a>", "unknown markup declaration (line 1, column 1)"},
      {"< a>", "missing tag name (line 1, column 1)"},
      {"<a/ >", "expected '>' after '/' (line 1, column 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Result<std::string> got = describe(c.doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// The failure must last: <a/> after the bad end tag is well formed, so a reader that carried on
// would return it from the second call.
TEST(XmlReaderTest, StaysFailedAfterAnError) {
  Reader reader("</x><a/>");
  EXPECT_FALSE(reader.next().ok());
  EXPECT_FALSE(reader.next().ok());
}

// Only the five predefined entities and numeric references to real characters resolve; surrogates,
// zero and values above U+10FFFF are errors. The number of digits is no measure of size, because
// leading zeros are allowed. The value must not wrap either: 0x100000000041 cut to 32 bits would
// be 0x41, a valid "A".
TEST(XmlReferencesTest, ResolvesPredefinedEntitiesAndCharacterReferences) {
  struct Case {
    const char* raw;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"a &amp; b &lt;&gt;&quot;&apos;", "a & b <>\"'"},
      {"&#65;&#x42;&#X43;", nullptr},  // "&#X" is not a hexadecimal reference
      {"&#x4e2d;&#25991;&#x1F600;", "中文\xF0\x9F\x98\x80"},
      {"&#0;", nullptr},
      {"&#xD800;", nullptr},
      {"&#x110000;", nullptr},
      {"&#0000000065;&#x000000042;", "AB"},  // leading zeros, however many
      {"&#99999999999;&#x100000000041;", nullptr},
      {"&#;", nullptr},
      {"&nbsp;", nullptr},  // declared entities are never known
      {"a & b", nullptr},
      {"&amp", nullptr},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Result<std::string> got = resolve_references(c.raw);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(resolve_references("&unknown;").error(), "unknown entity &unknown;");
}

// The five special characters are replaced, quotes of both kinds included, so the result also fits
// in an attribute value. Other text, Chinese included, passes through unchanged.
TEST(XmlReferencesTest, EscapeThenResolveIsIdentity) {
  const std::string text = "R&D <\"合同\"> 'x'";
  std::string escaped;
  append_escaped(text, &escaped);
  EXPECT_EQ(escaped, "R&amp;D &lt;&quot;合同&quot;&gt; &apos;x&apos;");
  EXPECT_EQ(*resolve_references(escaped), text);
}

TEST(XmlAttributesTest, ParsesValidatedAttributes) {
  Reader reader("<w:footnote w:type=\"separator\" w:id='-1'\n/>");
  Result<Event> ev = reader.next();
  ASSERT_TRUE(ev.ok());
  // Returns a plain list with no way to report an error, so it is given attribute text the reader
  // has already accepted. Both quote styles and the line break before "/>" must be handled, and
  // the quotes are not part of the value.
  std::vector<Attribute> attrs = parse_attributes(ev->attributes);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].name, "w:type");
  EXPECT_EQ(attrs[0].raw_value, "separator");
  EXPECT_EQ(local_name(attrs[1].name), "id");
  EXPECT_EQ(attrs[1].raw_value, "-1");
  // The part after the last colon counts; a name without a colon is returned whole.
  EXPECT_EQ(local_name("a:b:c"), "c");
  EXPECT_EQ(local_name("t"), "t");
}

}  // namespace
}  // namespace tr::formats::xml
