// The program's one JSON module: a parsed value type, a streaming text reader
// with exact decode-error texts and positions, and compact and pretty writers.
//
// Conventions
//  - Decode errors are single English texts. Errors of the text reader end in
//    " at line {L} column {C}": L counts from 1, C counts bytes of that line up
//    to and including the byte where reading stopped (0 when it stopped before
//    the first byte of the line).
//  - A parsed object (Value::Object) keeps its members sorted by key in
//    ascending byte order; a key repeated in the text keeps its last value.
//  - Arrays and objects nest at most 127 levels: the 128th level fails with
//    "recursion limit exceeded".
//  - Writers never fail. Floats are written in their shortest round-trip form
//    ("1.0", "0.92", "1e-7"); NaN and the infinities are written as null.
//    Pretty text uses a two-blank indent and has no trailing line break.
//
// Records are read and written through model/codec.h, which builds on the
// reader and writer declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tr::model {

class Value;

// One member of a parsed object. (A template so that Value can hold a vector
// of members before the member type is complete.)
template <class V>
struct BasicJsonMember {
  std::string key;
  V value;
  friend bool operator==(const BasicJsonMember&, const BasicJsonMember&) = default;
};
using JsonMember = BasicJsonMember<Value>;

// A JSON value. Integers keep serde-like classes: non-negative integers are
// kUint, negative ones kInt; any number with a fraction or an exponent (and
// "-0") is kFloat.
class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kUint, kInt, kFloat, kString, kArray, kObject };
  using Array = std::vector<Value>;
  // Sorted by key (ascending bytes), keys unique.
  using Object = std::vector<JsonMember>;

  Value() {}
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : type_(Type::kBool), b_(b) {}  // NOLINT
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
  Value(I v) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        type_ = Type::kInt;
        i_ = static_cast<int64_t>(v);
        return;
      }
    }
    type_ = Type::kUint;
    u_ = static_cast<uint64_t>(v);
  }
  Value(double d) : type_(Type::kFloat), d_(d) {}  // NOLINT
  Value(const char* s) : type_(Type::kString), s_(s) {}  // NOLINT
  Value(std::string_view s) : type_(Type::kString), s_(s) {}  // NOLINT
  Value(std::string s) : type_(Type::kString), s_(std::move(s)) {}  // NOLINT
  Value(Array a) : type_(Type::kArray), a_(std::move(a)) {}  // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (type_ >= Type::kString) destroy();
  }

  static Value object() { Value v; v.type_ = Type::kObject; new (&v.o_) Object(); return v; }
  static Value array() { Value v; v.type_ = Type::kArray; new (&v.a_) Array(); return v; }

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_number() const { return type_ == Type::kUint || type_ == Type::kInt || type_ == Type::kFloat; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  // REQUIRES: the matching type. (The const accessors of texts, arrays and
  // objects give an empty one for a value of another type.)
  bool as_bool() const { return b_; }
  uint64_t as_uint() const { return u_; }
  int64_t as_int() const { return i_; }  // kInt: always negative
  double as_float() const { return d_; }
  const std::string& as_string() const { return type_ == Type::kString ? s_ : empty_string(); }
  std::string& as_string() { return s_; }
  const Array& as_array() const { return type_ == Type::kArray ? a_ : empty_array(); }
  Array& as_array() { return a_; }
  const Object& as_object() const { return type_ == Type::kObject ? o_ : empty_object(); }
  Object& as_object() { return o_; }  // REQUIRES: is_object()
  // Any number as a double.
  double number_as_double() const;

  // Object lookup by exact key; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Object: inserts or replaces, keeping members sorted. REQUIRES: is_object()
  // or is_null() (a null becomes an empty object first).
  void set(std::string key, Value v);
  // Array: appends. REQUIRES: is_array() or is_null().
  void push_back(Value v);

  // Parses one JSON text (the whole text: only white space may follow).
  static Result<Value> parse(std::string_view text);

  std::string to_json() const;         // compact
  std::string to_json_pretty() const;  // two-blank indent

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class JsonTextReader;
  friend class ValueTreeReader;
  static const std::string& empty_string();
  static const Array& empty_array();
  static const Object& empty_object();
  // Ends the lifetime of the text, array or object held.
  void destroy() noexcept;

  // One payload at a time (40 bytes a value: objects of many members stay
  // compact in memory).
  Type type_ = Type::kNull;
  union {
    bool b_;
    uint64_t u_ = 0;
    int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

// ---------------------------------------------------------------------------
// Texts used inside decode errors.

// "integer `5`", "floating point `1.0`", "string \"a\"", "null", "map", ...
std::string describe_unexpected(const Value& v);
std::string describe_string(std::string_view s);  // "string \"...\""
// Shortest round-trip forms, as written by the writers (finite values only).
void append_f32(std::string& out, float f);
void append_f64(std::string& out, double d);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(const std::string_view* names, size_t count);
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(size_t len, std::string_view expected);
// "struct Name with N elements" (singular for 1).
std::string struct_with_elements(std::string_view name, size_t n);

// A number as the reader classifies it.
struct JsonNumber {
  enum class Kind : uint8_t { kUint, kInt, kFloat } kind = Kind::kUint;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::string describe() const;  // "integer `5`" / "floating point `1.5`"
};

// ---------------------------------------------------------------------------
// Streaming text reader. It reads records straight from the text, stopping at
// the exact byte where the first error is found, and records that error with
// its position. Every reading method returns false on failure; the error is
// then available from error(). After a failure the reader must not be used
// further except for error().
//
// Used by model/codec.h; custom codecs may use it too. Methods named after
// their role: peek_ws() skips white space and peeks, next_element()/next_key()
// walk arrays and objects, fail_*() record errors.
class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // Skips blanks, tabs, line feeds and carriage returns; returns the next byte
  // (0..255) without consuming it, or -1 at the end of the text.
  int peek_ws() {
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      return c;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  size_t offset() const { return pos_; }

  // Errors. fail_here positions at the current offset, fail_peek one byte
  // further (at the byte being looked at). Both return false.
  bool fail_here(std::string_view msg);
  bool fail_peek(std::string_view msg);
  // An error raised by a record while reading an object or array: positioned
  // after skipping white space and the closing bracket if one follows, as a
  // streaming deserializer reports it.
  bool fail_after_close(std::string_view msg, char close);
  // The value at the current position has the wrong JSON type: consumes a
  // scalar to describe it and fails with "invalid type: {found}, expected
  // {expected}" (or with the scalar's own syntax error, or "expected value").
  // REQUIRES: white space already skipped.
  bool fail_invalid_type(std::string_view expected);

  bool failed() const { return failed_; }
  // REQUIRES: failed(). The message with its position.
  const std::string& error() const { return error_; }

  // Nesting guard around '[' and '{'. enter() fails at the depth limit with
  // "recursion limit exceeded"; call it before eating the bracket.
  bool enter();
  void leave() { ++remaining_depth_; }

  // Literal rest after its first byte was eaten: "ull", "rue", "alse".
  bool ident(std::string_view rest);
  // A number starting at the current byte ('-' or a digit).
  bool number(JsonNumber& out);
  // A string; REQUIRES: the opening quote was eaten. The view points into the
  // text or into scratch (when the string held escapes).
  bool parse_string(std::string& scratch, std::string_view& out);
  bool parse_string_into(std::string& out);

  // Array walking, after '[' was eaten. Returns 1 when an element follows
  // (white space skipped), 0 at ']' (not eaten), -1 on error.
  int next_element(bool& first);
  // Object walking, after '{' was eaten. Returns 1 when a key was read (then
  // call colon() and read or skip the value), 0 at '}' (not eaten), -1 on error.
  int next_key(bool& first, std::string& scratch, std::string_view& key);
  bool colon();
  // Closers: eat ']' or '}', or fail with the trailing-comma/characters
  // message as a record reader expects.
  bool end_array();
  bool end_object();

  // Reads any value into a Value (members sorted, last duplicate wins).
  bool read_value(Value& out);
  // Skips one value of any kind (syntax checked, no depth limit).
  bool skip_value();

  // Typed primitives with exact messages. `expected` is the type's text.
  bool read_bool(bool& out);
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_signed(int64_t& out, std::string_view expected);
  bool read_float(double& out, std::string_view expected);
  // A number taken as the nearest f32, rounded once from its decimal text
  // (not through a double); "f32" in messages.
  bool read_f32(float& out);
  bool read_string(std::string& out);
  // Checks that only white space is left.
  bool finish();

 private:
  bool fail_at(size_t offset, std::string_view msg);
  bool parse_escape(std::string& scratch);
  bool skip_string();
  bool skip_number();
  bool read_number_value(JsonNumber& out, std::string_view expected);
  // EOF check plus number-or-invalid-type, shared by numeric reads.
  std::string_view text_;
  size_t pos_ = 0;
  int remaining_depth_ = 128;
  bool failed_ = false;
  std::string error_;
  std::vector<char> frames_;  // skip_value's open brackets
};

// ---------------------------------------------------------------------------
// Writer into one growing buffer (first capacity 128 bytes).
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false) : pretty_(pretty) { out_.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Object member key; the value follows with one of the value calls.
  // REQUIRES: inside begin_object()/end_object().
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void uint(uint64_t v);
  void sint(int64_t v);
  void f32(float f);    // null when not finite
  void f64(double d);   // null when not finite
  void string(std::string_view s);
  void value(const Value& v);
  // Already-written JSON text of one value (compact), inserted as is.
  void raw(std::string_view json);

  bool pretty() const { return pretty_; }
  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void before_value();
  void newline_indent();
  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<uint32_t> counts_;  // members/elements written per open level
};

// Appends s as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view s);

}  // namespace tr::model
