/*
 * Checks the JSON layer from the bottom up: reading text into a Value, writing it back, and
 * turning text or a Value into typed records. The structs near the top are described to the codec
 * by RecordDef and EnumDef specializations, which must stand before the first use of the codec on
 * them. The outcome helpers fold success and failure into one string, so a table row holds an
 * input and either the compact output or the exact error. Value::parse and JsonTextReader are also
 * run on the same texts and must agree.
 */
#include "model/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "model/codec.h"

namespace tr::model {
namespace {

// A pack-like record: defaulted first field, then required ones.
struct Pack {
  // The initializer is the value a defaulted field keeps when the input leaves it out, which is
  // why {"id":"a","name":"b"} is written back with "version":1.
  uint32_t version = 1;
  std::string id;
  std::string name;
  std::string dict_raw;
  std::vector<std::string> whitelist;
  std::string updated_at;
  bool operator==(const Pack&) const = default;
};

// Both fields may be missing from an object and are then written as null, not left out.
struct Entry {
  std::optional<std::string> url;
  std::optional<uint64_t> bytes;
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  uint32_t version = 1;
  // An ordered map, so the models are written in key order whatever their order in the input.
  std::map<std::string, Entry> models;
};

// Has a single field so that the length error must say "1 element" and not "1 elements".
struct Single {
  std::optional<std::map<std::string, std::string>> id2label;
};

// Brings together the narrow, signed and floating types, whose range and type errors name u8, i64
// or f32, and a free Value that takes whatever JSON stands there.
struct Mixed {
  uint8_t small = 0;
  int64_t delta = 0;
  float f = 0;
  double d = 0;
  Value any;
  std::optional<float> maybe;
};

enum class Mode : uint8_t { kSingle, kMulti };

struct Plain {
  std::string text;
};
// Here a missing confidence leaves the key out when written, unlike the optional fields of Entry.
struct Token {
  std::string token;
  std::optional<float> confidence;
};

}  // namespace

namespace codec {
// The unnamed namespace is closed before this point because a specialization must be declared in a
// namespace that encloses its primary template. The name and the number of fields appear in errors
// such as "expected struct Pack with 6 elements". The order of the tuple is both the order of
// writing and the position of each field when a record is given as an array.
template <>
struct RecordDef<Pack> {
  static constexpr std::string_view name = "Pack";
  static constexpr auto fields = std::make_tuple(
      defaulted("version", &Pack::version), required("id", &Pack::id), required("name", &Pack::name),
      defaulted("dictRaw", &Pack::dict_raw), defaulted("whitelist", &Pack::whitelist),
      defaulted("updatedAt", &Pack::updated_at));
};
template <>
struct RecordDef<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(optional("url", &Entry::url), optional("bytes", &Entry::bytes));
};
template <>
struct RecordDef<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields =
      std::make_tuple(defaulted("version", &Manifest::version), defaulted("models", &Manifest::models));
};
template <>
struct RecordDef<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::make_tuple(optional("id2label", &Single::id2label));
};
template <>
struct RecordDef<Mixed> {
  // The field maybe is both optional and defaulted.
  static constexpr std::string_view name = "Mixed";
  static constexpr auto fields = std::make_tuple(
      defaulted("small", &Mixed::small), defaulted("delta", &Mixed::delta), defaulted("f", &Mixed::f),
      defaulted("d", &Mixed::d), defaulted("any", &Mixed::any), optional_defaulted("maybe", &Mixed::maybe));
};
template <>
struct EnumDef<Mode> {
  // The order of this list is the order in which an unknown variant error offers the names:
  // `single` or `multi`.
  static constexpr std::array<EnumName<Mode>, 2> values{{{Mode::kSingle, "single"}, {Mode::kMulti, "multi"}}};
};
template <>
struct RecordDef<Plain> {
  static constexpr std::string_view name = "Plain";
  // The tag is written as the value of "kind" ahead of the fields when the record is held in a
  // variant.
  static constexpr std::string_view tag = "plain";
  static constexpr auto fields = std::make_tuple(required("text", &Plain::text));
};
template <>
struct RecordDef<Token> {
  static constexpr std::string_view name = "Token";
  static constexpr std::string_view tag = "token";
  static constexpr auto fields = std::make_tuple(required("token", &Token::token),
                                                 optional("confidence", &Token::confidence).omitted_when_absent());
};
}  // namespace codec

namespace {

struct Case {
  const char* input;
  const char* expected;  // compact re-serialization, or the error text
};

// A row can expect output or an error from the same call; this lets the error table also hold
// inputs such as 0e777 with many digits, which must parse to 0.0.
std::string parse_outcome(std::string_view text) {
  Result<Value> v = Value::parse(text);
  return v.ok() ? v->to_json() : v.error();
}

// Numbers keep their kind: 18446744073709551615 is the largest unsigned 64-bit integer and stays
// whole, while one more becomes a float. In the same way one below the smallest signed integer
// becomes a float, and -0 must be a float to keep its sign. The last of two equal keys wins, and
// keys sort by byte, so "A" comes before "z" and "é" last.
TEST(JsonValueTest, ParsesAndWritesCompact) {
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"[1.0, -0, 1e2, 0.5E-3, 18446744073709551615, 18446744073709551616, -9223372036854775808]",
       "[1.0,-0.0,100.0,0.0005,18446744073709551615,1.8446744073709552e19,-9223372036854775808]"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1e-400", "0.0"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"é":1,"z":2,"A":3})", R"({"A":3,"z":2,"é":1})"},
      {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", "\"é😀/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {R"([[],{},[{}]])", R"([[],{},[{}]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_outcome(c.input), c.expected);
  }
}

TEST(JsonValueTest, SyntaxErrorsCarryExactPositions) {
  // A huge exponent is refused while it is still being read: in the row starting 100e7 column 14
  // is the tenth exponent digit, where the value no longer fits 32 bits. With a minus sign it is
  // column 15. For 1e400 the exponent itself is small, so the error comes at the end of the
  // number.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n\n]", "trailing comma at line 4 column 1"},
      // Further cases whose texts and positions other JSON readers of this
      // family agree on.
      {"+", "expected value at line 1 column 1"},
      {".0", "expected value at line 1 column 1"},
      {"0x80", "trailing characters at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
      {"0e777777777777777777777777777", "0.0"},
      {"1e-777777777777777777777777777", "0.0"},
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"lol\"a", "trailing characters at line 1 column 6"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\uD83C\uFFFF")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" ", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{}a", "trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_outcome(c.input), c.expected);
  }
}

TEST(JsonValueTest, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(Value::parse(ok).ok());
  // The fault lies at the 128th opening bracket, so the closing ones are never reached.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_outcome(deep), "recursion limit exceeded at line 1 column 128");
  // Each level adds the five characters {"a": so the 128th brace stands at 127 * 5 + 1 = 636. The
  // text is never closed, which shows that the depth is checked before the end of the text is
  // noticed.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_outcome(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonValueTest, FoundValuesAreDescribedInTheirDebugForm) {
  // The ideographic space U+3000 is escaped although it is printable white space, while the plain
  // blank in the next string stays as it is.
  EXPECT_EQ(describe_string("a\u3000\t\"\\中\x01"), "string \"a\\u{3000}\\t\\\"\\\\中\\u{1}\"");
  // Grapheme extenders (a combining accent, a variation selector, a joiner),
  // private-use and unassigned code points and DEL are escaped; other
  // letters, symbols and emoji stay as they are.
  EXPECT_EQ(describe_string("e\u0301\u2764\uFE0F\u200D\uE000\u0378\x7F 😀é"),
            "string \"e\\u{301}\u2764\\u{fe0f}\\u{200d}\\u{e000}\\u{378}\\u{7f} 😀é\"");
  // A minus sign before zero has no integer form, so -0 is described as a floating point number.
  EXPECT_EQ(describe_unexpected(*Value::parse("-0")), "floating point `-0.0`");
  // Found numbers are shown in plain decimal form, never with an exponent.
  EXPECT_EQ(describe_unexpected(*Value::parse("1e-7")), "floating point `0.0000001`");
  // The exponent makes this a float, and the trailing .0 keeps it from looking like an integer in
  // the message.
  EXPECT_EQ(describe_unexpected(*Value::parse("1e20")), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_unexpected(*Value::parse("2.50")), "floating point `2.5`");
  EXPECT_EQ(describe_unexpected(*Value::parse("-12")), "integer `-12`");
  EXPECT_EQ(describe_unexpected(*Value::parse("false")), "boolean `false`");
  EXPECT_EQ(describe_unexpected(*Value::parse("{}")), "map");
  EXPECT_EQ(describe_unexpected(*Value::parse("[]")), "sequence");
}

// Setting "b" a second time replaces its value and adds no second member, and "a" is placed before
// "b" though it was set later. A missing key gives a null pointer, so callers must check before
// using the result.
TEST(JsonValueTest, ObjectsStaySortedWhenBuilt) {
  Value v = Value::object();
  v.set("b", 1);
  v.set("a", "x");
  v.set("b", 2);
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(v.find("b")->as_uint(), 2u);
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(v.to_json(), R"({"a":"x","b":2})");
}

// Value::parse reads valid texts with its own tree reader and hands faults
// to the exact reader; both must give one answer for every text.
std::string exact_outcome(std::string_view text) {
  JsonTextReader r(text);
  Value v;
  // finish runs only after a value was read and refuses text left behind it. Both leave their
  // message in the reader, so error() holds the fault that stopped it.
  if (!r.read_value(v) || !r.finish()) return "error: " + r.error();
  return v.to_json();
}
// The "error: " prefix matches the one in exact_outcome, so the two strings can be compared
// directly for faults as well as for values.
std::string fast_outcome(std::string_view text) {
  Result<Value> v = Value::parse(text);
  return v.ok() ? v->to_json() : "error: " + v.error();
}

// An object of `n` members whose keys share long stretches, repeat, and hold
// NUL bytes and brackets, in the order a seeded generator gives.
std::string generated_object(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  const std::string stems[] = {"", "##", "vocabula", "prefix-of-sixteen", std::string(70, 'k'), "中文", "a\\u0000", "[{,:}]"};
  std::string text = "{";
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    std::string key = stems[rng() % std::size(stems)];
    // Adds 0 to 3 letters out of a, b and c, which makes 40 possible tails and at most 320
    // different keys. The largest object has 676 members, so it must repeat some of them.
    const int tail = static_cast<int>(rng() % 4);
    for (int k = 0; k < tail; ++k) key += static_cast<char>('a' + rng() % 3);
    text += "\"" + key + "\":";
    // The values place a bracket or a quote inside strings and nest further objects, so a reader
    // that looks for brackets must follow strings and escapes to find where a member ends.
    switch (rng() % 4) {
      case 0: text += std::to_string(i); break;
      case 1: text += "[" + std::to_string(i) + ",\"]\",{}]"; break;
      case 2: text += "{\"" + key + "\":null,\"a\":-1.5e3}"; break;
      default: text += "\"v\\\"" + std::to_string(i) + "\""; break;
    }
  }
  return text + "}";
}

TEST(JsonValueTest, FastReaderAgreesWithExactReader) {
  // The first rows are valid and include a key that is a prefix of another apart from a NUL byte,
  // which a comparison stopping at NUL would take for equal.
  std::vector<std::string> texts = {
      "{}", "[]", "[[[]]]", "{\"a\":{}}", "{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":1,\"a\":2}",
      "{\"a\\u0000\":1,\"a\":2}", "{\"]\":\"}\",\"[\":\"{\",\"\\\"\":\",\"}", "[1,-0,1e2,-9223372036854775809,1e-400]",
      "  {\"x\" : [ true , false , null ] }  ", "\"\\ud83d\\ude00\"",
      // Faults, each where the reading must stop.
      "{\"a\":1,}", "[1,]", "{\"a\" 1}", "{,}", "[,1]", "[1 2]", "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\":}",
      "[\"]", "[\"\\\"]", "{\"a\":[}", "[{]}", "]", "}", "{\"a\":1}}", "[1]]", "\"\x01\"", "\"\xff\"",
      "[1e400]", "{\"a\":tru}", "[nul", "{\"\\x\":1}", "[01]", "[-]", "\xEF\xBB\xBF[]", "[\"\\u12\"]",
      std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
      std::string(127, '[') + std::string(126, ']'), std::string(200, '{'),
  };
  // Large objects take the radix ordering, with duplicate keys.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // Sizes run from 93 members for seed 1 to 676 for seed 12.
    std::string object = generated_object(seed, 40 + static_cast<int>(seed) * 53);
    texts.push_back(object);
    // Puts the same object into a list twice, so a second large object is read after the first in
    // one text.
    texts.push_back("[" + object + "," + object + "]");
    // Keeps seed thirteenths of the text, less than the whole even for seed 12, so the object is
    // never closed and both readers must report the same fault at the same place.
    texts.push_back(object.substr(0, object.size() * seed / 13));  // cut off
  }
  // Also runs the stored fuzzing inputs. directory_iterator throws when a folder does not exist,
  // so a missing corpus fails the test and does not pass unnoticed.
  for (const char* corpus : {"json_fuzzer", "records_fuzzer", "qmap_fuzzer"}) {
    const std::filesystem::path dir = std::filesystem::path(TR_SOURCE_DIR) / "fuzz" / "corpus" / corpus;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // Binary mode keeps line breaks and other bytes as stored; a translated line break would
      // shift the reported columns.
      std::ifstream in(entry.path(), std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const std::string& text : texts) {
    const std::string fast = fast_outcome(text);
    const std::string exact = exact_outcome(text);
    // Serves the failure message alone: outputs can be very long, so it shows 80 bytes from the
    // first difference.
    size_t diverge = 0;
    while (diverge < fast.size() && diverge < exact.size() && fast[diverge] == exact[diverge]) ++diverge;
    EXPECT_TRUE(fast == exact) << "text: " << text.substr(0, 200) << "\nfirst difference at " << diverge << ": "
                           << fast.substr(diverge, 80) << " / " << exact.substr(diverge, 80);
  }
}

TEST(JsonWriterTest, EscapesOnlyWhatMustBeEscaped) {
  std::string out;
  append_json_string(out, "a\"b\\c\x08\t\n\x0c\r\x01\x1f\x7f/中");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/中\"");
}

TEST(JsonWriterTest, FloatsUseShortestRoundTripForm) {
  struct F32 {
    float f;
    const char* text;
  };
  // The plain form ends sooner on the large side for this width: 1e12 is written out and 1e13
  // takes an exponent. On the small side 1e-6 is still plain and 1e-7 is not.
  const F32 f32s[] = {{0.92f, "0.92"},       {0.55f, "0.55"},
                      {1.0f, "1.0"},         {1e-7f, "1e-7"},
                      {1e-6f, "0.000001"},   {0.0f, "0.0"},
                      {-0.5f, "-0.5"},       {123456.0f, "123456.0"},
                      {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
                      {3.4028235e38f, "3.4028235e38"}, {1.5e-10f, "1.5e-10"}};
  for (const F32& c : f32s) {
    SCOPED_TRACE(c.text);
    std::string s;
    append_f32(s, c.f);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(std::stof(s), c.f);
  }
  struct F64 {
    double d;
    const char* text;
  };
  // For this width 1e15 is still written out and 1e16 is not, and 1e-6 already takes an exponent.
  // The last row widens a float to double, so the digits must be those of the double nearest to
  // the float and not the short 0.92.
  const F64 f64s[] = {{0.1, "0.1"},       {1e15, "1000000000000000.0"}, {1e16, "1e16"},
                      {1e-5, "0.00001"},  {1e-6, "1e-6"},               {1.5e300, "1.5e300"},
                      {0.92f, "0.9200000166893005"}};
  for (const F64& c : f64s) {
    SCOPED_TRACE(c.text);
    std::string s;
    append_f64(s, c.d);
    EXPECT_EQ(s, c.text);
  }
  JsonWriter w;
  w.begin_array();
  // JSON has no notation for NaN or infinity, so the writer puts null and the text stays valid.
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.f32(std::numeric_limits<float>::infinity());
  w.f64(-std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.take(), "[null,null,null]");
}

TEST(JsonWriterTest, ShortestFormsReadBackExactly) {
  // Random bit patterns over the whole range, both widths.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  // A shift-and-xor generator with a fixed start, so a failing value comes up again on the next
  // run. The state must not be zero, since zero would give zero for ever.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = next();
    float f;
    // The float takes the low 32 bits and the double all 64 of the same number. memcpy is used
    // because reading one type through a pointer to another is undefined.
    uint32_t b32 = static_cast<uint32_t>(bits);
    std::memcpy(&f, &b32, sizeof f);
    // Infinities and NaN are skipped, as they are written as null and cannot be read back.
    if (std::isfinite(f)) {
      std::string s;
      append_f32(s, f);
      float back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      // The text must be used up to its end, not just begin with a number. The sign is compared on
      // its own because 0.0 == -0.0 holds.
      ASSERT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size() && back == f && std::signbit(back) == std::signbit(f))
          << s;
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) {
      std::string s;
      append_f64(s, d);
      Result<Value> v = Value::parse(s);
      // Asking for the float type checks that a whole number keeps its .0 or exponent; written as
      // 5 it would come back as an integer.
      ASSERT_TRUE(v.ok() && v->type() == Value::Type::kFloat && v->as_float() == d) << s;
    }
  }
}

TEST(JsonWriterTest, PrettyLayout) {
  Result<Value> v = Value::parse(R"({"c":{"d":null},"a":[1,{}],"b":[],"e":{}})");
  ASSERT_TRUE(v.ok());
  // Members come out sorted though "c" stands first in the input, and empty lists and objects stay
  // on one line with no break inside.
  EXPECT_EQ(v->to_json_pretty(),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": [],\n"
            "  \"c\": {\n"
            "    \"d\": null\n"
            "  },\n"
            "  \"e\": {}\n"
            "}");
  Value list = Value::object();
  list.set("whitelist", Value(Value::Array{"a", "b"}));
  EXPECT_EQ(list.to_json_pretty(), "{\n  \"whitelist\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

// ---------------------------------------------------------------------------
// Codec framework

template <class T>
std::string text_outcome(std::string_view text) {
  Result<T> r = codec::parse_json<T>(text);
  return r.ok() ? codec::to_json(*r) : r.error();
}

// Goes through a Value first, so errors carry no position. A text that does not parse gets its own
// prefix and cannot be mistaken for a decoding error.
template <class T>
std::string value_outcome(std::string_view text) {
  Result<Value> v = Value::parse(text);
  if (!v.ok()) return "unparsable: " + v.error();
  Result<T> r = codec::decode_json<T>(*v);
  return r.ok() ? codec::to_json(*r) : r.error();
}

// A record may be an object or an array of its fields in order. In the array form a missing
// defaulted field is filled in, so [] gets past version and fails at id, with length 1 and not 0.
// Unknown members are skipped but must still be valid JSON, and names are matched by case, so
// "Name" does not count as "name".
TEST(CodecTest, RecordTextReader) {
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", R"({"version":1,"id":"a","name":"b","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {R"([7,"a","b"])", R"({"version":7,"id":"a","name":"b","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {R"({"x":{"deep":[1,{"y":[]}]},"id":"a","Name":"c","name":"n","z":[true,null,"s\"",-1.5e3]})",
       R"({"version":1,"id":"a","name":"n","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {"[]", "invalid length 1, expected struct Pack with 6 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct Pack with 6 elements at line 1 column 3"},
      {R"([1,"a"])", "invalid length 2, expected struct Pack with 6 elements at line 1 column 7"},
      {R"([1,"a","b","",[],"",7])", "trailing characters at line 1 column 21"},
      {R"([1,"a","b","",[],"",])", "trailing comma at line 1 column 21"},
      {R"({"name":"b"})", "missing field `id` at line 1 column 12"},
      {"{\"id\":\"a\"\n}", "missing field `name` at line 2 column 1"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","name":"n","x":[1,]})", "expected value at line 1 column 29"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":null})", "invalid type: null, expected u32 at line 1 column 15"},
      {R"({"version":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","name":"b","whitelist":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 36"},
      {R"({"id":"a","name":"b","whitelist":{}})", "invalid type: map, expected a sequence at line 1 column 33"},
      {R"({"id":"a\tb\"c","version":true})",
       "invalid type: boolean `true`, expected u32 at line 1 column 30"},
      {"5", "invalid type: integer `5`, expected struct Pack at line 1 column 1"},
      {R"("s\t")", "invalid type: string \"s\\t\", expected struct Pack at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":"a","name":"b"} {})", "trailing characters at line 1 column 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_outcome<Pack>(c.input), c.expected);
  }
}

// The tree has already merged repeated keys, so a second "id" replaces the first here, where the
// text reader reports a duplicate field. Surplus array elements are likewise seen as a wrong
// length, not as trailing text.
TEST(CodecTest, RecordValueReader) {
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", R"({"version":1,"id":"a","name":"b","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {R"({"id":"a","id":"c","name":"b"})", R"({"version":1,"id":"c","name":"b","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {"[]", "invalid length 1, expected struct Pack with 6 elements"},
      {R"([1,"a","b","",[],""])", R"({"version":1,"id":"a","name":"b","dictRaw":"","whitelist":[],"updatedAt":""})"},
      {R"([1,"a","b","",[],"",7])", "invalid length 7, expected fewer elements in array"},
      {"{}", "missing field `id`"},
      // Members are visited in key order: "id" fails before "version".
      {R"({"version":-1,"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":1.5,"id":"a"})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version":18446744073709551615,"id":"a"})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Pack"},
      {"null", "invalid type: null, expected struct Pack"},
      {"true", "invalid type: boolean `true`, expected struct Pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_outcome<Pack>(c.input), c.expected);
  }
}

// Manifest accepts [] since both its fields have defaults, but Entry does not: its optional fields
// may be missing from an object, yet an array must give them. A key repeated in a map is no error
// and the last value wins whole, so the second "b" loses the url of the first, while a repeated
// record field is refused.
TEST(CodecTest, OptionalsMapsAndSingularArrayMessage) {
  const Case manifest_cases[] = {
      {"{}", R"({"version":1,"models":{}})"},
      {"[]", R"({"version":1,"models":{}})"},
      {R"({"models":{"b":{"url":"u"},"a":{},"b":{"bytes":3}}})",
       R"({"version":1,"models":{"a":{"url":null,"bytes":null},"b":{"url":null,"bytes":3}}})"},
      {R"({"models":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"models":{"a":[]}})", "invalid length 0, expected struct Entry with 2 elements at line 1 column 17"},
      {R"({"models":{"a":[null,null,null]}})", "trailing characters at line 1 column 27"},
      {R"({"models":{"a":{"bytes":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"models":{"a":{"url":null,"url":"x"}}})", "duplicate field `url` at line 1 column 32"},
  };
  for (const Case& c : manifest_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_outcome<Manifest>(c.input), c.expected);
  }
  EXPECT_EQ(text_outcome<Single>("[]"), "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  EXPECT_EQ(value_outcome<Single>("[]"), "invalid length 0, expected struct Single with 1 element");
  EXPECT_EQ(text_outcome<Single>(R"({"id2label":{"0":"O","1":"B-PER","0":"X"}})"),
            R"({"id2label":{"0":"X","1":"B-PER"}})");
  EXPECT_EQ(text_outcome<Single>(R"({"id2label":{"0":1}})"),
            "invalid type: integer `1`, expected a string at line 1 column 18");
  EXPECT_EQ(text_outcome<Single>(R"({"id2label":null})"), R"({"id2label":null})");

  auto unordered = codec::parse_json<std::unordered_map<std::string, uint32_t>>(R"({"b":2,"a":1,"c":3})");
  ASSERT_TRUE(unordered.ok());
  // Iteration over an unordered map has no fixed order, so the writer has to sort the keys for the
  // output to be stable.
  EXPECT_EQ(codec::to_json(*unordered), R"({"a":1,"b":2,"c":3})");
}

// An integer is accepted where a float is wanted and is written back with .0, as 3 becomes 3.0.
// The reverse is refused even for a whole value: 1e0 is a float and does not fit u8.
TEST(CodecTest, NumbersAndFreeValues) {
  EXPECT_EQ(text_outcome<Mixed>(R"({"small":255,"delta":-5,"f":0.92,"d":3,"any":{"z":[1],"a":null},"maybe":null})"),
            R"({"small":255,"delta":-5,"f":0.92,"d":3.0,"any":{"a":null,"z":[1]},"maybe":null})");
  EXPECT_EQ(text_outcome<Mixed>(R"({"small":256})"), "invalid value: integer `256`, expected u8 at line 1 column 12");
  EXPECT_EQ(text_outcome<Mixed>(R"({"small":1e0})"), "invalid type: floating point `1.0`, expected u8 at line 1 column 12");
  EXPECT_EQ(text_outcome<Mixed>(R"({"f":"1"})"), "invalid type: string \"1\", expected f32 at line 1 column 8");
  EXPECT_EQ(text_outcome<Mixed>(R"({"maybe":7})"),
            R"({"small":0,"delta":0,"f":0.0,"d":0.0,"any":null,"maybe":7.0})");
  EXPECT_EQ(value_outcome<Mixed>(R"({"small":-1})"), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(value_outcome<Mixed>(R"({"f":true})"), "invalid type: boolean `true`, expected f32");
  // This is 2 to the power 63, one more than the largest i64. It is a valid unsigned integer in
  // the tree, so the complaint is about the value and not the type.
  EXPECT_EQ(value_outcome<Mixed>(R"({"delta":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64");
}

// A variant is written as its name but may also be read as an object with that name as its one key
// and null as the value. The two readers word their faults differently: for {} the text reader
// stops at the brace with "expected value", while the value reader sees the whole map and asks for
// a single key.
TEST(CodecTest, EnumerationForms) {
  const Case text_cases[] = {
      {R"("multi")", R"("multi")"},
      {R"({"multi":null})", R"("multi")"},
      {R"( { "single" : null } )", R"("single")"},
      {R"("both")", "unknown variant `both`, expected `single` or `multi` at line 1 column 6"},
      {R"({"both":null})", "unknown variant `both`, expected `single` or `multi` at line 1 column 7"},
      {R"({"multi":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"multi":null,"single":null})", "expected value at line 1 column 13"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"multi":)", "EOF while parsing a value at line 1 column 9"},
      {R"({"multi":})", "expected value at line 1 column 10"},
      {R"({"multi":{}})", "invalid type: map, expected unit at line 1 column 9"},
      {"null", "expected value at line 1 column 1"},
      {"1", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const Case& c : text_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_outcome<Mode>(c.input), c.expected);
  }
  const Case value_cases[] = {
      {R"("multi")", R"("multi")"},
      {R"({"multi":null})", R"("multi")"},
      {R"("Multi")", "unknown variant `Multi`, expected `single` or `multi`"},
      {R"({"multi":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"multi":null,"single":null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : value_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_outcome<Mode>(c.input), c.expected);
  }
  // The second argument limits how many names are used, so the same array serves for one name and
  // for three.
  const std::string_view three[] = {"system", "light", "dark"};
  EXPECT_EQ(expected_one_of(three, 3), "one of `system`, `light`, `dark`");
  EXPECT_EQ(expected_one_of(three, 1), "`system`");
}

TEST(CodecTest, TaggedUnionsWriteKindFirstAndOmitAbsentConfidence) {
  // An absent confidence and a NaN are different cases: the first leaves the key out, while the
  // second is a present value that JSON cannot express and so is written as null.
  std::vector<std::variant<Plain, Token>> segs = {Plain{"a"}, Token{"〔企01〕", std::nullopt}, Token{"t", 0.9f},
                                                  Token{"n", std::nanf("")}};
  EXPECT_EQ(codec::to_json(segs),
            R"([{"kind":"plain","text":"a"},{"kind":"token","token":"〔企01〕"},)"
            R"({"kind":"token","token":"t","confidence":0.9},{"kind":"token","token":"n","confidence":null}])");
}

}  // namespace
}  // namespace tr::model
