/*
 * Exercises the TOML form of a department configuration: a version, a whitelist and a list of
 * dictionary groups. Exact layout tests and round trips cover the writer, while tables of small
 * documents cover the reader's defaults, alternative spellings and error texts. An error is a
 * multi-line text whose first line gives the position and whose last line gives the cause, so most
 * checks pick out one of those lines with first_line or last_line. Nesting depth has its own test,
 * because it has to be judged before the library recurses into the document.
 */
#include "model/toml.h"

#include <string>

#include <gtest/gtest.h>

namespace tr::model {
namespace {

// Drops one trailing newline before searching, since otherwise the last line would be empty.
// Without a newline rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned;
// "a\nb\n" gives "b".
std::string last_line(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

// If there is no newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The layout of an array depends on its length: none or one element stays on one line, while two
// are spread over lines with a four-space indent and a comma after the last. The three groups have
// two, one and zero aliases to cover those forms.
TEST(DepartmentToml, WritesDocumentLayoutByteForByte) {
  DepartmentConfig c;
  c.version = 1;
  c.whitelist = {"甲方", "b"};
  c.dictionary = {
      DictGroup{"华东分公司", {"华东", "东区"}, EntityCategory::kOrg, false},
      DictGroup{"张三", {"老张"}, EntityCategory::kPerson, true},
      DictGroup{"项目X", {}, EntityCategory::kProject, false},
  };
  auto text = serialize_department_config_toml(c);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "version = 1\n"
            "whitelist = [\n"
            "    \"甲方\",\n"
            "    \"b\",\n"
            "]\n"
            "\n"
            "[[dictionary]]\n"
            "primary = \"华东分公司\"\n"
            "aliases = [\n"
            "    \"华东\",\n"
            "    \"东区\",\n"
            "]\n"
            "category = \"org\"\n"
            "autoAdded = false\n"
            "\n"
            "[[dictionary]]\n"
            "primary = \"张三\"\n"
            "aliases = [\"老张\"]\n"
            "category = \"person\"\n"
            "autoAdded = true\n"
            "\n"
            "[[dictionary]]\n"
            "primary = \"项目X\"\n"
            "aliases = []\n"
            "category = \"project\"\n"
            "autoAdded = false\n");

  auto back = parse_department_config_toml(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

// An empty dictionary is written as a plain empty array, because without a group there is no
// [[dictionary]] header to show it. The awkward texts are checked by round trip alone, which
// leaves the choice of escapes to the writer.
TEST(DepartmentToml, EmptyConfigAndRoundTripOfAwkwardTexts) {
  auto empty = serialize_department_config_toml(DepartmentConfig{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "version = 1\nwhitelist = []\ndictionary = []\n");

  DepartmentConfig c;
  // This is 2^32 - 1, the largest version an unsigned 32-bit field can hold. One more, 4294967296,
  // is refused by the reader in a later test.
  c.version = 4294967295u;
  c.whitelist = {"quote\" back\\slash", "tab\there\nnewline\r\x01\x7f", "", "  spaced  "};
  // Text that looks like a table header, a comment or a closing quote has to stay inside its
  // string.
  c.dictionary = {DictGroup{"[[x]] = 'y'", {"#not a comment", "a\"b"}, EntityCategory::kDomain, true}};
  auto text = serialize_department_config_toml(c);
  ASSERT_TRUE(text.ok());
  auto back = parse_department_config_toml(*text);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, c);
}

// A TOML document must be valid UTF-8, so the writer returns an error instead of text that a
// reader would have to reject.
TEST(DepartmentToml, WriterRefusesInvalidUtf8) {
  DepartmentConfig c;
  // The bytes 0xff and 0xfe do not occur in valid UTF-8.
  c.whitelist = {"ok", std::string("\xff\xfe")};
  EXPECT_FALSE(serialize_department_config_toml(c).ok());
  // With the whitelist emptied, the alias below is the sole possible cause of the next failure.
  c.whitelist.clear();
  // These three bytes would encode U+D800, a surrogate, which UTF-8 does not allow even though the
  // byte pattern looks well formed.
  c.dictionary = {DictGroup{"p", {std::string("\xed\xa0\x80")}, EntityCategory::kOrg, false}};
  EXPECT_FALSE(serialize_department_config_toml(c).ok());
  EXPECT_FALSE(serialize_dict_group_toml(c.dictionary[0]).ok());
}

// Absent members fall back to version 1, empty lists and autoAdded false, while a group's primary
// and category are required. A group may also be an array in the order primary, aliases, category,
// autoAdded: ["q", ["x"], "term"] leaves autoAdded false, and a fifth value is ignored.
TEST(DepartmentToml, ReadsDefaultsInlineLayoutsAndSkipsUnknownKeys) {
  struct Case {
    const char* name;
    const char* text;
    DepartmentConfig want;
  };
  const Case cases[] = {
      {"empty document", "", DepartmentConfig{}},
      {"only version", "version = 2\n", DepartmentConfig{2, {}, {}}},
      {"unknown keys anywhere",
       "note = { deep = [1, 2] }\nwhitelist = ['a']\n[[dictionary]]\nprimary = 'p'\ncategory = 'ip'\nextra = 1\n",
       DepartmentConfig{1, {"a"}, {DictGroup{"p", {}, EntityCategory::kIp, false}}}},
      {"inline tables and array form",
       "dictionary = [ { primary = \"p\", aliases = [\"a\", \"b\"], category = \"email\" },"
       " [\"q\", [\"x\"], \"term\"], [\"r\", [], \"secret\", true, \"ignored\"] ]\n",
       DepartmentConfig{1,
                        {},
                        {DictGroup{"p", {"a", "b"}, EntityCategory::kEmail, false},
                         DictGroup{"q", {"x"}, EntityCategory::kTerm, false},
                         DictGroup{"r", {}, EntityCategory::kSecret, true}}}},
      {"one-key table form of the category",
       "[[dictionary]]\nprimary = 'p'\ncategory = { bank_card = {} }\n",
       DepartmentConfig{1, {}, {DictGroup{"p", {}, EntityCategory::kBankCard, false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_department_config_toml(c.text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

// The position is the start of the offending value, so "version = -1" reports column 11, just
// after the ten characters of "version = ". A missing field has no value to point at, and the
// table header is reported instead. When primary and category are both missing, primary is named.
// In the array form the length is the index of the first required value not found: ['p'] gives 2
// and not 1, because the absent aliases at index 1 have a default.
TEST(DepartmentToml, DecodeErrorsNameTheProblem) {
  const std::string kCategories =
      "one of `org`, `person`, `project`, `term`, `phone`, `id_card`, `bank_card`, `credit_code`, "
      "`email`, `address`, `amount`, `doc_no`, `secret`, `ip`, `domain`";
  struct Case {
    const char* text;
    std::string message;  // last line of the error
    std::string first;    // first line, when it matters
  };
  const Case cases[] = {
      {"[[dictionary]]\ncategory = 'org'\n", "missing field `primary`", "TOML parse error at line 1, column 1"},
      {"[[dictionary]]\naliases = []\n", "missing field `primary`", ""},
      {"[[dictionary]]\nprimary = 'p'\n", "missing field `category`", ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = 'ORG'\n", "unknown variant `ORG`, expected " + kCategories,
       "TOML parse error at line 3, column 12"},
      {"[[dictionary]]\nprimary = 'p'\ncategory = 'other'\n",
       "unknown variant `other`, expected " + kCategories, ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = 3\n", "wanted string or table", ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = {}\n", "wanted exactly 1 element, found 0 elements", ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = { org = {}, ip = {} }\n",
       "wanted exactly 1 element, more than 1 element", ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = { nope = {} }\n",
       "unknown variant `nope`, expected " + kCategories, ""},
      {"[[dictionary]]\nprimary = 1\ncategory = 'org'\n", "invalid type: integer `1`, expected a string", ""},
      {"[[dictionary]]\nprimary = 'p'\ncategory = 'org'\nautoAdded = 1.5\n",
       "invalid type: floating point `1.5`, expected a boolean", ""},
      {"[[dictionary]]\nprimary = 'p'\naliases = 'a'\ncategory = 'org'\n",
       "invalid type: string \"a\", expected a sequence", ""},
      {"version = -1\n", "invalid value: integer `-1`, expected u32", "TOML parse error at line 1, column 11"},
      {"version = 4294967296\n", "invalid value: integer `4294967296`, expected u32", ""},
      {"version = \"1\"\n", "invalid type: string \"1\", expected u32", ""},
      {"version = 1.0\n", "invalid type: floating point `1.0`, expected u32", ""},
      {"whitelist = 'a'\n", "invalid type: string \"a\", expected a sequence", ""},
      {"whitelist = ['a', true]\n", "invalid type: boolean `true`, expected a string", ""},
      {"dictionary = 5\n", "invalid type: integer `5`, expected a sequence", ""},
      {"dictionary = [5]\n", "invalid type: integer `5`, expected struct DictGroup", ""},
      {"dictionary = [[]]\n", "invalid length 0, expected struct DictGroup with 4 elements", ""},
      {"dictionary = [['p']]\n", "invalid length 2, expected struct DictGroup with 4 elements", ""},
      {"dictionary = [['p', []]]\n", "invalid length 2, expected struct DictGroup with 4 elements", ""},
      // The first bad member in document order is reported.
      {"whitelist = [1]\nversion = -1\n", "invalid type: integer `1`, expected a string", ""},
      {"version = 1\nversion = 2\n", "duplicate key `version` in document root",
       "TOML parse error at line 2, column 1"},
      {"[[dictionary]]\nprimary = 'p'\nprimary = 'q'\ncategory = 'org'\n",
       "duplicate key `primary` in table `dictionary`", "TOML parse error at line 3, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_department_config_toml(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(last_line(got.error()), c.message) << got.error();
    // Checked for each case, including those that leave the exact position open.
    EXPECT_TRUE(got.error().starts_with("TOML parse error at line ")) << got.error();
    if (!c.first.empty()) {
      EXPECT_EQ(first_line(got.error()), c.first);
    }
  }
}

// A found value is described in the same words as by the JSON reader.
TEST(DepartmentToml, FoundNumbersWordedAsInJson) {
  // The samples cover forms where number formatting tends to differ: a whole value that must keep
  // its ".0", a negative zero, a small and a large exponent, and more digits than a double can
  // hold.
  for (const char* number : {"1.0", "1.5", "1e-7", "-0.0", "2.5e300", "123456789012345678901234.0"}) {
    SCOPED_TRACE(number);
    auto toml = parse_department_config_toml(std::string("version = ") + number + "\n");
    auto json = parse_dictionary_profile_json(std::string("{\"version\":") + number + "}");
    ASSERT_FALSE(toml.ok());
    ASSERT_FALSE(json.ok());
    // The JSON reader appends its position to the message, while the TOML error has it in the
    // first line, so the suffix is cut off before comparing.
    const std::string json_message = json.error().substr(0, json.error().find(" at line "));
    EXPECT_EQ(last_line(toml.error()), json_message);
  }
  // JSON has no spelling for infinity, so this message is compared with a literal instead of the
  // other reader's output.
  auto special = parse_department_config_toml("version = -inf\n");
  ASSERT_FALSE(special.ok());
  EXPECT_EQ(last_line(special.error()), "invalid type: floating point `-inf`, expected u32");
  // A soft hyphen is escaped like a control character, a backslash doubled.
  auto text = parse_department_config_toml("version = \"a\\\\b\\u00ad\"\n");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(last_line(text.error()), "invalid type: string \"a\\\\b\\u{ad}\", expected u32");
}

// In the quoted line the 7 is the 19th character, so the marker stands under it. The empty gutter
// lines are as wide as the line number, which keeps the bars aligned.
TEST(DepartmentToml, ErrorQuotesTheLineWithAMarker) {
  auto got = parse_department_config_toml("version = 1\nwhitelist = [\"a\", 7]\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(),
            "TOML parse error at line 2, column 19\n"
            "  |\n"
            "2 | whitelist = [\"a\", 7]\n"
            "  |                   ^\n"
            "invalid type: integer `7`, expected a string\n");
}

// These documents fail in the parser, before any field is decoded: a missing value, an unclosed
// array, a missing key and a repeated table. Their errors must open in the same way as the
// decoding errors.
TEST(DepartmentToml, SyntaxErrorsCarryTheReaderPosition) {
  for (const char* text : {"version = \n", "whitelist = [\"a\",\n", "= 1\n", "[t]\n[t]\n"}) {
    SCOPED_TRACE(text);
    auto got = parse_department_config_toml(text);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("TOML parse error at line ")) << got.error();
  }
  auto dup = parse_department_config_toml("[t]\n[t]\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(last_line(dup.error()), "duplicate key `t` in document root");
}

// The repeated key and its table are named as written, whatever the quoting,
// and the error points at the repeated key (or at its table header).
TEST(DepartmentToml, DuplicateKeysNameKeyAndTable) {
  struct Case {
    const char* text;
    const char* message;
    const char* first;
  };
  const Case cases[] = {
      {"\"a.b\" = 1\n\"a.b\" = 2\n", "duplicate key `a.b` in document root", "TOML parse error at line 2, column 1"},
      {"[t]\n'q.k' = 1\n  \"q.k\" = 2\n", "duplicate key `q.k` in table `t`", "TOML parse error at line 3, column 3"},
      {"\"键\" = 1\n\"\\u952e\" = 2\n", "duplicate key `键` in document root", "TOML parse error at line 2, column 1"},
      {"[ 'x.y' ]\nk = 1\nk = 2\n", "duplicate key `k` in table `x.y`", "TOML parse error at line 3, column 1"},
      {"[x]\ny . 'z' = 1\ny.z = 2\n", "duplicate key `z` in table `x.y`", "TOML parse error at line 3, column 1"},
      {"whitelist = ['a']\nwhitelist = ['b']\n", "duplicate key `whitelist` in document root",
       "TOML parse error at line 2, column 1"},
      {"[[dictionary]]\nprimary = 'p'\n[dictionary]\n", "duplicate key `dictionary` in document root",
       "TOML parse error at line 3, column 1"},
      {"x = { a = 1, a = 2 }\n", "duplicate key `a` in table `x`", "TOML parse error at line 1, column 14"},
      {"dictionary = [\n  { primary = 'p', category = 'org' },\n  { primary = 'p', primary = 'q' },\n]\n",
       "duplicate key `primary` in table `dictionary`", "TOML parse error at line 3, column 20"},
      {"s = '''\n[fake]\n'''\nk = 1\nk = 2\n", "duplicate key `k` in document root",
       "TOML parse error at line 5, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_department_config_toml(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(last_line(got.error()), c.message) << got.error();
    EXPECT_EQ(first_line(got.error()), c.first);
  }
}

// Places the separator between parts but not at the ends: repeated("{a", 3, " = ") gives "{a = {a
// = {a", and a count of zero gives an empty string.
std::string repeated(std::string_view part, size_t n, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += part;
  }
  return out;
}

// Documents nesting tens of thousands of levels are refused before the TOML
// library recurses through them, with a short quote of the offending line.
TEST(DepartmentToml, RefusesNestingDeeperThanTheLimit) {
  // Depth adds up across constructs. A header of 100 parts with a key of 30 makes 130 levels and
  // is refused, although neither part is that deep alone. In the last entry 100 repeats are
  // enough, because each one opens a brace, a dotted key and a bracket.
  const std::string cases[] = {
      repeated("a", 40000, ".") + " = 1\n",
      "[" + repeated("t", 100000, ".") + "]\n",
      "[[" + repeated("t", 200, ".") + "]]\n",
      "[" + repeated("t", 100, ".") + "]\n" + repeated("k", 30, ".") + " = 1\n",
      "x = " + std::string(5000, '[') + "\n",
      "x = " + repeated("{a", 5000, " = ") + "\n",
      "x = [" + repeated("{a.b", 100, " = [") + "\n",
  };
  for (const std::string& text : cases) {
    // The first 40 characters identify the case; a full trace could run to almost 200,000
    // characters.
    SCOPED_TRACE(text.substr(0, 40));
    auto got = parse_department_config_toml(text);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("TOML parse error at line ")) << got.error();
    EXPECT_EQ(last_line(got.error()), "recursion limit exceeded");
    // The first document is a single line of about 80,000 characters, so this bound fails if the
    // error quotes the line in full.
    EXPECT_LT(got.error().size(), 600u);
  }
  // Up to the limit the library reads the document as before.
  const std::string within[] = {
      "[" + repeated("t", 120, ".") + "]\n" + repeated("k", 7, ".") + " = 1\n",
      "x = " + std::string(100, '[') + std::string(100, ']') + "\n",
      "version = 1.5e3\nwhitelist = [\"a.b.c\", '[[[', \"\"\"{{\n.\"\"\"]\n",
  };
  for (const std::string& text : within) {
    SCOPED_TRACE(text.substr(0, 40));
    auto got = parse_department_config_toml(text);
    // A document here may still fail for another reason, as the last one does because its version
    // is a floating point number. What matters is that depth is not the cause.
    if (!got.ok()) {
      EXPECT_NE(last_line(got.error()), "recursion limit exceeded");
    }
  }
}

// Handles a single group apart from its document. The decoder receives the source text along with
// the node, and it should be the text the node was parsed from, so that the node's position fits
// the line being quoted.
TEST(DictGroupToml, DecodesOneNodeAndWritesItsBody) {
  const std::string src = "g = { primary = 'p', category = 'phone', aliases = ['x'] }\nbad = 'str'\n";
  toml::table t = toml::parse(src);
  auto g = decode_dict_group_toml(*t.get("g"), src);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(*g, (DictGroup{"p", {"x"}, EntityCategory::kPhone, false}));
  auto bad = decode_dict_group_toml(*t.get("bad"), src);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(last_line(bad.error()), "invalid type: string \"str\", expected struct DictGroup");

  // The body has no [[dictionary]] header; its member order and array layout match those in the
  // full document.
  auto body = serialize_dict_group_toml(DictGroup{"p", {"a", "b"}, EntityCategory::kIdCard, true});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "primary = \"p\"\naliases = [\n    \"a\",\n    \"b\",\n]\ncategory = \"id_card\"\nautoAdded = true\n");
}

}  // namespace
}  // namespace tr::model
