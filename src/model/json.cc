/*
 * Turns JSON text into a tree of values or straight into typed variables, and turns values back
 * into JSON text. Value::parse first tries a reader that builds the tree quickly and describes no
 * fault; when that refuses, the text is read again by JsonTextReader::read_value, which records
 * the first failure with its line and column. Both work through the same cursor steps for strings,
 * numbers and words. An object is a vector of members in byte order of their keys, each key once,
 * and the binary searches in find and set depend on that. JsonWriter appends to one string,
 * placing commas and indentation from a stack of counts.
 */
#include "model/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "base/utf8_validate.h"

namespace tr::model {

namespace {

// These wordings carry no position: fail_at() appends the line and column to whichever one it is
// given.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

// Takes an int so that the negative result peek_ws() gives at the end of the text can be passed
// too; it simply is no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Length of the run at the start of [p, end) that a string literal holds as
// is: no '"', no '\\' and no byte below 0x20. Sixteen bytes at a time where
// the processor allows.
size_t plain_run(const char* p, const char* end) {
  const char* s = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // Only whole blocks of sixteen are loaded, so no byte at or after end is read; the loop further
  // down finishes the rest.
  while (end - s >= 16) {
    // The unaligned load is needed because a run may begin at any byte of the text.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // x <= 0x1F unsigned exactly when min(x, 0x1F) == x.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(x, below_space), x));
    // One bit per byte, the lowest for the first byte, so counting trailing zeros finds the
    // earliest hit: stops at bytes 3 and 7 give mask 0x88, and the count is 3.
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<size_t>(s - p) + static_cast<size_t>(__builtin_ctz(mask));
    s += 16;
  }
#endif
  // Handles the last fifteen bytes or fewer, or the whole run where there is no SSE2.
  while (s < end) {
    // Compared as unsigned: where char is signed, the bytes of a multi-byte UTF-8 character would
    // be negative and count as below 0x20.
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++s;
  }
  return static_cast<size_t>(s - p);
}

// Gives -1 for anything but a hex digit; the callers test the sign before they use the number.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point, with the length chosen by its size: 0xE9 is below 0x800 and becomes C3
// A9. Surrogates are not filtered here; parse_escape() joins pairs and refuses lone ones before it
// calls this.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS x 10^kk,
// i.e. digits d1..dn with 10^(kk-1) <= |v| < 10^kk.
struct Decimal {
  // Holds no terminating zero; length says how many digits count.
  char digits[32];
  int length = 0;
  int kk = 0;
  bool negative = false;
};

// Prints the value in scientific form and takes that apart: 0.00125 prints as 1.25e-03, which
// gives the digits 125, exponent -3 and kk -2. F matters, because the shortest digits of a float
// are fewer than those of the same value as a double. REQUIRES: v is finite; describe() and
// JsonWriter deal with NaN and the infinities themselves.
template <typename F>
Decimal shortest_decimal(F v) {
  Decimal d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.length++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, end, exp);
  }
  // Scientific form has one digit before the point while 0.DIGITS has none, hence one more power
  // of ten.
  d.kk = exp + 1;
  return d;
}

// Layout of the shortest digits in the style of the ryu formatter: plain
// decimals within a window around 1, else d.ddde±x.
void layout_decimal(std::string& out, const Decimal& d, int max_kk, int min_kk_exclusive) {
  // The sign goes out before any case is chosen, so negative zero comes out as -0.0.
  if (d.negative) out.push_back('-');
  const int length = d.length;
  const int kk = d.kk;
  // When positive, the number of zeros between the last digit and the point; when negative, that
  // many digits stand behind the point.
  const int k = kk - length;
  if (d.length == 1 && d.digits[0] == '0') {
    out.append("0.0");
    return;
  }
  // A whole number: digits 12 with kk 4 give k 2 and read 1200.0. The added .0 makes number() read
  // the text back as a float and not as an integer.
  if (0 <= k && kk <= max_kk) {
    out.append(d.digits, length);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= max_kk) {
    // The point falls among the digits: 1234 with kk 2 reads 12.34.
    out.append(d.digits, kk);
    out.push_back('.');
    out.append(d.digits + kk, length - kk);
  } else if (min_kk_exclusive < kk && kk <= 0) {
    // Below one, with -kk zeros after the point: digits 125 with kk -2 read 0.00125.
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(d.digits, length);
  } else {
    // Outside the window one digit goes before the point, so the exponent is kk - 1: digits 125
    // with kk 20 read 1.25e19.
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits + 1, length - 1);
    }
    out.push_back('e');
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

// The largest 64-bit number has twenty digits, so the buffer cannot run out and the result code
// needs no check.
void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Converts a syntactically valid JSON number literal to a double. Returns
// false when its magnitude overflows a double.
bool literal_to_double(std::string_view lit, double& out) {
  // On a range error from_chars leaves out as it was, and the error is the same for too large and
  // too small. The rest of the function therefore works out which of the two it was.
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (r.ec == std::errc()) return !std::isinf(out);
  // Out of range: decide between overflow and underflow from the order of
  // magnitude of the literal.
  size_t i = 0;
  bool neg = false;
  if (i < lit.size() && lit[i] == '-') {
    neg = true;
    ++i;
  }
  long long magnitude = 0;  // position of the first significant digit
  bool found = false;
  // Counted from the first non-zero digit on, so leading zeros do not add to the magnitude.
  long long int_digits = 0;
  long long frac_index = 0;
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (!found && lit[i] != '0') {
      found = true;
      magnitude = 0;
    }
    if (found) ++int_digits;
  }
  // 1234 has four such digits and its first one stands for 10^3, so the magnitude is 3.
  if (found) magnitude = int_digits - 1;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
      ++frac_index;
      if (!found && lit[i] != '0') {
        found = true;
        // In 0.005 the first non-zero digit is the third after the point, so the magnitude is -3.
        magnitude = -frac_index;
      }
    }
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) eneg = lit[i++] == '-';
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
      // Digits past this bound are still walked over but no longer added, which keeps a very long
      // exponent from overflowing exp; its sign and rough size are all that is needed.
      if (exp < 100000000) exp = exp * 10 + (lit[i] - '0');
    }
    if (eneg) exp = -exp;
  }
  // Only literals outside the range of a double get here, and that range reaches far to both sides
  // of one, so the sign of the sum decides. 1e400 gives 0 + 400 and is refused; 0.001e-400 gives
  // -3 - 400 and becomes zero.
  if (found && magnitude + exp > 0) return false;
  // A number too small for a double keeps its sign as a signed zero.
  out = neg ? -0.0 : 0.0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

void append_f32(std::string& out, float f) { layout_decimal(out, shortest_decimal(f), 13, -6); }
// The window is kk from -4 to 16: 1e15 has kk 16 and is written out with its zeros, 1e16 has kk 17
// and reads 1e16; 0.00001 has kk -4 and stays plain, while a tenth of it reads 1e-6.
void append_f64(std::string& out, double d) { layout_decimal(out, shortest_decimal(d), 16, -5); }

// Reads just the field that kind names, so the others may hold anything. The text is put between
// backquotes, as in integer `42`.
std::string JsonNumber::describe() const {
  std::string s;
  switch (kind) {
    case Kind::kUint:
      s = "integer `";
      append_uint(s, u);
      break;
    case Kind::kInt:
      s = "integer `";
      append_int(s, i);
      break;
    case Kind::kFloat:
      s = "floating point `";
      // NaN and the infinities have no digits to lay out and must be named before
      // shortest_decimal() is reached.
      if (std::isnan(d)) {
        s += "NaN";
      } else if (std::isinf(d)) {
        s += d < 0 ? "-inf" : "inf";
      } else {
        // Messages show the number the way a plain decimal display does:
        // shortest digits, never an exponent (1e-7 reads "0.0000001").
        layout_decimal(s, shortest_decimal(d), 1000, -1000);
      }
      break;
  }
  s.push_back('`');
  return s;
}

namespace {

// Characters that the debug form of a text writes as \u{hex}: the
// grapheme extenders (combining marks, variation selectors, joiners) and
// everything that does not print: controls, format characters, private-use
// and unassigned code points, and separators other than the blank.
bool escaped_in_debug_form(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  // Printable ASCII is settled here without a look into the Unicode tables.
  if (cp < 0x7F) return false;
  const UChar32 c = static_cast<UChar32>(cp);
  // Tested apart from the category, because combining marks belong to mark categories that the
  // switch below lets through.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    // The ordinary blank returned false further up, so this concerns the others, such as the
    // no-break space U+00A0.
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Walks the shortened text one UTF-8 sequence at a time, taking the length from the lead byte. A
// sequence that needs no escape is copied as its original bytes, so the code point is decoded
// merely to choose the form.
std::string describe_string(std::string_view whole) {
  // Debug form of a text: quotes and backslashes escaped, \t \n \r \0, and
  // the characters above as \u{hex}. Only the beginning of a long text is
  // shown: the description goes into refusals, and an argument of megabytes
  // must not come back whole.
  const std::string prefix = quoted_prefix(whole);
  const std::string_view str = prefix;
  std::string s = "string \"";
  s.reserve(str.size() + 10);
  const auto* p = reinterpret_cast<const unsigned char*>(str.data());
  const size_t n = str.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    size_t len = 1;
    uint32_t cp = c;
    // The index tests keep the continuation bytes that are read inside the text, even where it
    // ends in the middle of a sequence.
    if (c >= 0xF0 && i + 3 < n) {
      len = 4;
      cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
    } else if (c >= 0xE0 && i + 2 < n) {
      len = 3;
      // Worked through for E2 82 AC: 0x2000, 0x80 and 0x2C combine to U+20AC.
      cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
    } else if (c >= 0xC0 && i + 1 < n) {
      len = 2;
      cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
    }
    switch (cp) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\0': s += "\\0"; break;
      default:
        if (escaped_in_debug_form(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
          s += "\\u{";
          s.append(buf, r.ptr);
          s += "}";
        } else {
          s.append(str.data() + i, len);
        }
    }
    i += len;
  }
  s.push_back('"');
  return s;
}

// Uses the same words for a value in a tree that fail_invalid_type() uses for a value still in the
// text, so a message reads alike from either side. Numbers are rewrapped as JsonNumber to share
// its wording.
std::string describe_unexpected(const Value& v) {
  JsonNumber n;
  switch (v.type()) {
    case Value::Type::kNull: return "null";
    case Value::Type::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::kUint:
      n.kind = JsonNumber::Kind::kUint;
      n.u = v.as_uint();
      return n.describe();
    case Value::Type::kInt:
      n.kind = JsonNumber::Kind::kInt;
      n.i = v.as_int();
      return n.describe();
    case Value::Type::kFloat:
      n.kind = JsonNumber::Kind::kFloat;
      n.d = v.as_float();
      return n.describe();
    case Value::Type::kString: return describe_string(v.as_string());
    case Value::Type::kArray: return "sequence";
    case Value::Type::kObject: return "map";
  }
  // Reached only if the type is none of the enumerators; it gives the function a result on that
  // path too.
  return "null";
}

// Three names read: one of `a`, `b`, `c`. With a count of zero the names are not touched, so the
// pointer may then be null.
std::string expected_one_of(const std::string_view* names, size_t count) {
  std::string s;
  if (count == 0) return "no variants";
  if (count == 1) {
    s = "`";
    s += names[0];
    s += "`";
    return s;
  }
  if (count == 2) {
    s = "`";
    s += names[0];
    s += "` or `";
    s += names[1];
    s += "`";
    return s;
  }
  s = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += "`";
    s += names[i];
    s += "`";
  }
  return s;
}

// Here found is a finished description, such as those from describe_unexpected() or
// describe_string(), and is put in as it stands.
std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

// For input of the right kind whose value does not fit, such as a negative number given to
// read_unsigned().
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_length_message(size_t len, std::string_view expected) {
  std::string s = "invalid length ";
  append_uint(s, len);
  s += ", expected ";
  s += expected;
  return s;
}

// Singular for exactly one; zero takes the plural, as in 0 elements.
std::string struct_with_elements(std::string_view name, size_t n) {
  std::string s = "struct ";
  s += name;
  s += " with ";
  append_uint(s, n);
  s += n == 1 ? " element" : " elements";
  return s;
}

// ---------------------------------------------------------------------------
// Value

Value::Value(const Value& other) : type_(other.type_) {
  // The payloads share storage and none of them exists yet, so a string, array or object is
  // constructed in place; assigning to it would use an object that was never built.
  switch (type_) {
    case Type::kString: new (&s_) std::string(other.s_); break;
    case Type::kArray: new (&a_) Array(other.a_); break;
    case Type::kObject: new (&o_) Object(other.o_); break;
    // Booleans, integers and floats are all carried over by copying the shared storage through u_.
    default: u_ = other.u_; break;
  }
}

// The source keeps its type and a moved-from payload, so it is still a valid value to destroy or
// assign to, but it has not become null.
Value::Value(Value&& other) noexcept : type_(other.type_) {
  switch (type_) {
    case Type::kString: new (&s_) std::string(std::move(other.s_)); break;
    case Type::kArray: new (&a_) Array(std::move(other.a_)); break;
    case Type::kObject: new (&o_) Object(std::move(other.o_)); break;
    default: u_ = other.u_; break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is complete before this value changes: if it throws, this value is untouched, and
    // other may even be an element inside this one.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // With equal types the payload already exists, so it is assigned to and nothing has to be
  // destroyed or built.
  if (type_ == other.type_) {
    switch (type_) {
      case Type::kString: s_ = std::move(other.s_); return *this;
      case Type::kArray: a_ = std::move(other.a_); return *this;
      case Type::kObject: o_ = std::move(other.o_); return *this;
      default: u_ = other.u_; return *this;
    }
  }
  // `other` may live inside this value (an element of its array): move it
  // out before this value's payload ends.
  Value moved(std::move(other));
  // Relies on the order of the enumerators: those that own memory are kString and the ones after
  // it. A new owning type placed before kString would leak here.
  if (type_ >= Type::kString) destroy();
  // Has to follow destroy(), which sets the type to null.
  type_ = moved.type_;
  switch (type_) {
    case Type::kString: new (&s_) std::string(std::move(moved.s_)); break;
    case Type::kArray: new (&a_) Array(std::move(moved.a_)); break;
    case Type::kObject: new (&o_) Object(std::move(moved.o_)); break;
    default: u_ = moved.u_; break;
  }
  return *this;
}

// Ends the payload's lifetime by hand, as members in shared storage get no automatic destructor
// call, and leaves a null value, so a second call finds nothing to free.
void Value::destroy() noexcept {
  switch (type_) {
    case Type::kString: s_.~basic_string(); break;
    case Type::kArray: a_.~Array(); break;
    case Type::kObject: o_.~Object(); break;
    default: break;
  }
  type_ = Type::kNull;
  u_ = 0;
}

const std::string& Value::empty_string() {
  // Created on first use and deliberately not freed, so references to it stay good even while
  // other static objects are being destroyed at exit.
  static const std::string* const kEmpty = new std::string();
  return *kEmpty;
}
const Value::Array& Value::empty_array() {
  static const Array* const kEmpty = new Array();
  return *kEmpty;
}
const Value::Object& Value::empty_object() {
  static const Object* const kEmpty = new Object();
  return *kEmpty;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. A value that is
// not a number gives 0, which can't be told from a real zero without checking the type.
double Value::number_as_double() const {
  switch (type_) {
    case Type::kUint: return static_cast<double>(u_);
    case Type::kInt: return static_cast<double>(i_);
    case Type::kFloat: return d_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::kObject) return nullptr;
  // Depends on the members being sorted by key. string_view compares bytes as unsigned, the same
  // order that the tree reader's key sort produces.
  auto it = std::lower_bound(o_.begin(), o_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  // lower_bound gives the first key that is not less, which may be a different key, hence the
  // test. The pointer returned leads into the object and does not outlive a change that moves its
  // members.
  if (it != o_.end() && it->key == key) return &it->value;
  return nullptr;
}

void Value::set(std::string key, Value v) {
  // A null value becomes an object on its first member. REQUIRES: the value is null or an object,
  // since o_ is used from here on without another check.
  if (type_ == Type::kNull) *this = object();
  auto it = std::lower_bound(o_.begin(), o_.end(), std::string_view(key),
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  // An existing key keeps its place and gets the new value, so no key occurs twice.
  if (it != o_.end() && it->key == key) {
    it->value = std::move(v);
  } else {
    // Inserting at the position found keeps the order. Every later member shifts by one, so
    // filling a large object in random order is costly.
    o_.insert(it, JsonMember{std::move(key), std::move(v)});
  }
}

void Value::push_back(Value v) {
  // As in set(), null becomes the container. REQUIRES: the value is null or an array.
  if (type_ == Type::kNull) *this = array();
  a_.push_back(std::move(v));
}

bool operator==(const Value& a, const Value& b) {
  // The types must agree first, so the integer 1 and the float 1.0 are different values.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::kNull: return true;
    case Value::Type::kBool: return a.b_ == b.b_;
    case Value::Type::kUint: return a.u_ == b.u_;
    case Value::Type::kInt: return a.i_ == b.i_;
    // Ordinary floating-point equality: a NaN makes a value unequal to its own copy, and 0.0
    // equals -0.0.
    case Value::Type::kFloat: return a.d_ == b.d_;
    case Value::Type::kString: return a.s_ == b.s_;
    case Value::Type::kArray: return a.a_ == b.a_;
    // Comparing member by member is enough because objects are kept sorted; the order in which the
    // keys were written plays no part.
    case Value::Type::kObject: return a.o_ == b.o_;
  }
  return false;
}

namespace {

// Ordering of object keys for the tree reader: a radix sort on eight bytes of
// the keys at a time (big-endian, so integer order is byte order), ties of
// those bytes sorted again on the next eight. The first sixteen bytes of
// every key are taken in text order before sorting (the second eight into a
// side table), so that keys of up to sixteen bytes, nearly every key of a
// vocabulary, are sorted without going back to the members, whose reads in
// sorted order would miss the cache one by one.
struct KeyRank {
  uint64_t chunk;  // key bytes [offset, offset + 8) at the current level
  uint32_t index;  // member index in text order
  uint32_t len;    // key length (saturated)
};

// Bytes [offset, offset + 8) of `key`, zero-padded, as a big-endian number.
uint64_t key_chunk(std::string_view key, size_t offset) {
  // A key that has ended counts as zero bytes, like the padding of a short one: ab at offset 0
  // gives 0x6162000000000000.
  if (offset >= key.size()) return 0;
  const size_t n = key.size() - offset;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data()) + offset;
  uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
    // The load is little-endian; swapping puts the first byte of the key at the top, so comparing
    // the integers compares the bytes in order.
    return __builtin_bswap64(v);
  }
  // (A copy of a variable length would call out to the C library.)
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  return v;
}

// Borrows the members and second chunks of a single object. Both pointers must start at that
// object's first member, since the ranks' indexes count from there.
struct KeyOrder {
  const JsonMember* members;
  const uint64_t* second;  // key bytes [8, 16) by member index

  // Key bytes [offset, offset + 8) of a rank's key; offset > 0.
  uint64_t chunk(const KeyRank& r, size_t offset) const {
    // The key has no bytes at this offset, so neither the side table nor the member is looked at.
    if (r.len <= offset) return 0;
    return offset == 8 ? second[r.index] : key_chunk(members[r.index].key, offset);
  }

  // Byte order of the keys from `offset` on, then text order. REQUIRES: the
  // ranks' chunks hold the bytes from `offset`.
  bool less(const KeyRank& a, const KeyRank& b, size_t offset) const {
    if (a.chunk != b.chunk) return a.chunk < b.chunk;
    size_t from = offset + 8;
    // Holds only when offset is 0: the side table then settles bytes 8 to 15 without reading the
    // members.
    if (from == 8 && a.len > 8 && b.len > 8) {
      if (second[a.index] != second[b.index]) return second[a.index] < second[b.index];
      from = 16;
    }
    // If one of the keys ends by here, everything it has was equal, and the lengths below decide.
    if (a.len > from && b.len > from) {
      const int c = std::string_view(members[a.index].key).substr(from).compare(
          std::string_view(members[b.index].key).substr(from));
      if (c != 0) return c < 0;
    }
    // Equal up to the zero padding: the shorter key is a prefix of the other.
    if (a.len != b.len) return a.len < b.len;
    // std::sort does not keep the order of equal elements, so the index does it; keeping the last
    // of equal keys depends on this.
    return a.index < b.index;
  }

  // Sorts `ranks` by the keys' bytes from `offset` on, equal keys in index
  // order: one byte at a time from the most significant, each byte's buckets
  // sorted on by themselves. A byte that all the ranks share costs one
  // counting pass and no move. REQUIRES: the chunks hold the bytes from
  // `offset`, ranks in index order where their keys are equal, and all ranks
  // share the chunks' first `byte` bytes. `tmp` has room for as many ranks.
  void sort(KeyRank* ranks, KeyRank* tmp, size_t n, size_t offset, int byte = 0) const {
    // Each turn either finishes, moves to a later byte or loads the next chunk; recursion is
    // needed only once the ranks split into buckets.
    for (;;) {
      auto by_key = [&](const KeyRank& a, const KeyRank& b) { return less(a, b, offset); };
      // Small runs, and keys alike over a long stretch (which would otherwise
      // go on eight bytes at a time), are compared whole.
      if (n < 64 || offset >= 64) {
        std::sort(ranks, ranks + n, by_key);
        return;
      }
      // All eight bytes of the chunk are used up, so the ranks agree in all of them. Another chunk
      // is worth loading only if some key goes on past it.
      if (byte == 8) {
        bool longer = false;
        for (size_t i = 0; i < n && !longer; ++i) longer = ranks[i].len > offset + 8;
        if (!longer) {
          // Equal bytes up to the zero padding: the shorter key first.
          std::sort(ranks, ranks + n, by_key);
          return;
        }
        // The first reload, at offset 8, is served from the side table; later ones have to read
        // the keys themselves.
        for (size_t i = 0; i < n; ++i) ranks[i].chunk = chunk(ranks[i], offset + 8);
        offset += 8;
        byte = 0;
        continue;
      }
      // Byte 0 is the most significant: shift 56 for byte 0, down to 0 for byte 7.
      const int shift = 56 - 8 * byte;
      size_t count[256] = {};
      for (size_t i = 0; i < n; ++i) ++count[(ranks[i].chunk >> shift) & 0xFF];
      if (count[(ranks[0].chunk >> shift) & 0xFF] == n) {
        // Shared: go on at the first byte that is not.
        uint64_t differ = 0;
        // Collects each bit in which some rank differs from the first one.
        for (size_t i = 1; i < n; ++i) differ |= ranks[i].chunk ^ ranks[0].chunk;
        // The leading zero bits divided by eight give the first differing byte: 0x0000010000000000
        // has 23 of them, so byte 2. Zero is caught first because the builtin is undefined for it.
        byte = differ == 0 ? 8 : __builtin_clzll(differ) / 8;
        continue;
      }
      size_t start[256];
      size_t sum = 0;
      for (int b = 0; b < 256; ++b) {
        start[b] = sum;
        sum += count[b];
      }
      size_t at[256];
      // A second copy that advances while scattering; start must stay as it is for the recursion
      // over the buckets.
      std::copy(start, start + 256, at);
      // Walking the ranks in order keeps those with the same byte in their previous order, which
      // preserves index order among equal keys.
      for (size_t i = 0; i < n; ++i) tmp[at[(ranks[i].chunk >> shift) & 0xFF]++] = ranks[i];
      std::copy(tmp, tmp + n, ranks);
      for (int b = 0; b < 256; ++b) {
        // Each bucket works in the matching slice of tmp. A call goes at least one byte further
        // than its caller, so the cut-off at offset 64 also bounds the depth of the recursion.
        if (count[b] > 1) sort(ranks + start[b], tmp + start[b], count[b], offset, byte + 1);
      }
      return;
    }
  }
};

}  // namespace

// Reads a whole text into a Value, for texts that are valid: it stops at the
// first fault without describing it (Value::parse then reads the text again
// with JsonTextReader::read_value, whose errors are exact). Elements and
// members are read onto stacks that the whole reading shares, and each array
// or object, once closed, moves its own into a vector of its exact size
// (growing vectors piecemeal cost more in fresh memory than the reading
// itself); an object's members move over in key order.
class ValueTreeReader {
 public:
  explicit ValueTreeReader(std::string_view text) : r_(text) {}

  // After false, out may hold a half-built tree and the stacks may hold leftovers; parse() then
  // drops both.
  bool read(Value& out) { return value(out, 0) && r_.finish(); }

 private:
  // Like JsonTextReader, 127 levels at most; deeper texts go to the exact
  // reader for their error.
  static constexpr int kMaxDepth = 127;

  // REQUIRES: `out` is null.
  bool value(Value& out, int depth) {
    const int c = r_.peek_ws();
    switch (c) {
      // Nothing is stored, because out is null on entry.
      case 'n': r_.eat(); return r_.ident("ull");
      // The type is set before the rest of the word is checked, which does no harm as a failure
      // discards the whole tree.
      case 't': r_.eat(); out.type_ = Value::Type::kBool; out.b_ = true; return r_.ident("rue");
      case 'f': r_.eat(); out.type_ = Value::Type::kBool; out.b_ = false; return r_.ident("alse");
      case '"':
        r_.eat();
        out.type_ = Value::Type::kString;
        // out holds no string yet, so one must be constructed in its storage before the parser can
        // assign to it.
        new (&out.s_) std::string();
        return r_.parse_string_into(out.s_);
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        JsonNumber num;
        if (!r_.number(num)) return false;
        switch (num.kind) {
          case JsonNumber::Kind::kUint: out.type_ = Value::Type::kUint; out.u_ = num.u; break;
          case JsonNumber::Kind::kInt: out.type_ = Value::Type::kInt; out.i_ = num.i; break;
          case JsonNumber::Kind::kFloat: out.type_ = Value::Type::kFloat; out.d_ = num.d; break;
        }
        return true;
      }
      // Also taken at the end of the text and for a closing bracket after a comma; the wording is
      // left to the second reading.
      default: return false;
    }
  }

  // Reads a value into the place that place() gives on one of the stacks.
  // An array or object may grow the stacks while it is read, so it is read
  // aside and moved in afterwards.
  template <class Place>
  bool value_onto(Place place, int depth) {
    const int c = r_.peek_ws();
    // Reading a scalar pushes nothing onto the stacks, so the reference from place() stays good
    // and the value can be written directly.
    if (c != '[' && c != '{') return value(place(), depth);
    Value v;
    if (!value(v, depth)) return false;
    // The place is asked for only now: reading v may have made the stack reallocate, and a
    // reference taken earlier would dangle.
    place() = std::move(v);
    return true;
  }

  bool array(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    r_.eat();
    out.type_ = Value::Type::kArray;
    new (&out.a_) Value::Array();
    int c = r_.peek_ws();
    if (c == ']') {
      r_.eat();
      return true;
    }
    // An index and not an iterator, since nested arrays push onto the same vector and may move it.
    // Everything below base belongs to arrays still open further out.
    const size_t base = values_.size();
    for (;;) {
      const size_t at = values_.size();
      values_.emplace_back();
      if (!value_onto([&]() -> Value& { return values_[at]; }, depth)) return false;
      c = r_.peek_ws();
      r_.eat();
      if (c == ']') break;
      // After a comma the loop demands a value, so [1,] is refused when value() meets the bracket.
      if (c != ',') return false;
    }
    const auto first = values_.begin() + static_cast<ptrdiff_t>(base);
    // The distance between the iterators is known up front, so the vector can allocate once.
    out.a_.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    // Removes just this array's elements; an enclosing array finds its own still in place.
    values_.erase(first, values_.end());
    return true;
  }

  bool object(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    r_.eat();
    out.type_ = Value::Type::kObject;
    new (&out.o_) Value::Object();
    int c = r_.peek_ws();
    if (c == '}') {
      r_.eat();
      return true;
    }
    // Each key's first sixteen bytes are taken while the key is at hand; the
    // ranks run alongside the members.
    const size_t base = members_.size();
    // Stays true while every key is greater than the one before. A repeated key clears it as well,
    // which sends duplicates through the path that removes them.
    bool sorted = true;
    std::string_view key;
    for (;;) {
      if (c != '"') return false;
      r_.eat();
      // The key may be a view into scratch_, which the next key overwrites, even one in a nested
      // object. It is therefore used up and copied into the member before the value is read.
      if (!r_.parse_string(scratch_, key)) return false;
      if (sorted && members_.size() > base) sorted = std::string_view(members_.back().key) < key;
      // The index counts from base, to match the pointers that move_in_key_order() hands to
      // KeyOrder.
      ranks_.push_back(KeyRank{key_chunk(key, 0), static_cast<uint32_t>(members_.size() - base),
                               static_cast<uint32_t>(std::min<size_t>(key.size(), UINT32_MAX))});
      second_.push_back(key_chunk(key, 8));
      const size_t at = members_.size();
      members_.emplace_back().key.assign(key);
      if (r_.peek_ws() != ':') return false;
      r_.eat();
      if (!value_onto([&]() -> Value& { return members_[at].value; }, depth)) return false;
      c = r_.peek_ws();
      r_.eat();
      if (c == '}') break;
      if (c != ',') return false;
      // A quote must follow the comma, so a comma before the closing brace is refused at the top
      // of the loop.
      c = r_.peek_ws();
    }
    const auto first = members_.begin() + static_cast<ptrdiff_t>(base);
    if (sorted) {
      out.o_.assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    } else {
      move_in_key_order(out.o_, base);
    }
    members_.erase(first, members_.end());
    // Also drops the sorting space that move_in_key_order() added behind the ranks.
    ranks_.resize(base);
    second_.resize(base);
    return true;
  }

  // Moves the members from `base` on into `o` in key order, the last of
  // equal keys kept. Their ranks are those from `base` on.
  void move_in_key_order(Value::Object& o, size_t base) {
    JsonMember* members = members_.data() + base;
    const size_t n = members_.size() - base;
    // The second half serves as the sort's temporary space. The resize may move the vector, so it
    // comes before the pointer into it is taken.
    ranks_.resize(base + 2 * n);
    KeyRank* ranks = ranks_.data() + base;
    KeyOrder{members, second_.data() + base}.sort(ranks, ranks + n, n, 0);
    // Of equal keys (adjacent now, in text order) the last one stays. Equal
    // keys went through the same passes and so hold equal chunks.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      const KeyRank& r = ranks[i];
      if (i + 1 < n) {
        const KeyRank& s = ranks[i + 1];
        // Length and chunk are compared first because they lie in the rank; the member is read
        // only when both agree. For keys b, a, b the sorted indexes are 1, 0, 2: index 0 is
        // skipped, leaving a and the later b.
        if (r.len == s.len && r.chunk == s.chunk && members[r.index].key == members[s.index].key) continue;
      }
      // kept is never ahead of i, so compacting in place overwrites no rank still to be read.
      ranks[kept++] = r;
    }
    // The writes run in order, and the reads, known ahead, are fetched ahead.
    constexpr size_t kAhead = 32;
    o.reserve(kept);
    for (size_t k = 0; k < kept; ++k) {
      if (k + kAhead < kept) {
        const char* ahead = reinterpret_cast<const char*>(&members[ranks[k + kAhead].index]);
        __builtin_prefetch(ahead);
        // A member may straddle a cache line boundary, so its last byte is fetched as well as its
        // first.
        __builtin_prefetch(ahead + sizeof(JsonMember) - 1);
      }
      o.push_back(std::move(members[ranks[k].index]));
    }
  }

  JsonTextReader r_;
  std::string scratch_;
  // Elements and members of the arrays and objects still open, innermost
  // last; ranks and second key chunks run alongside the members.
  std::vector<Value> values_;
  std::vector<JsonMember> members_;
  std::vector<KeyRank> ranks_;
  std::vector<uint64_t> second_;
};

// Valid text normally costs one reading, and refused text two. The two readers must agree on what
// is valid and on the tree they build, because whichever accepts the text supplies the result.
Result<Value> Value::parse(std::string_view text) {
  {
    // The inner scope releases the quick reader's stacks and its partial tree before the second
    // reading begins.
    ValueTreeReader fast(text);
    Value v;
    if (fast.read(v)) return v;
  }
  JsonTextReader r(text);
  Value v;
  if (!r.read_value(v) || !r.finish()) return Error(r.error());
  return v;
}

std::string Value::to_json() const {
  JsonWriter w(false);
  w.value(*this);
  return w.take();
}

std::string Value::to_json_pretty() const {
  JsonWriter w(true);
  w.value(*this);
  return w.take();
}

// ---------------------------------------------------------------------------
// JsonTextReader

bool JsonTextReader::fail_at(size_t offset, std::string_view msg) {
  // The first failure wins: later calls on the way out neither replace the message nor move its
  // position. The result is false throughout, so callers can return the call directly.
  if (failed_) return false;
  failed_ = true;
  // Some callers step past the end of the text before failing; the clamp keeps the substring
  // valid.
  offset = std::min(offset, text_.size());
  std::string_view before = text_.substr(0, offset);
  size_t last_nl = before.rfind('\n');
  size_t start_of_line = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  // Counted in bytes, not characters. For an x after a line break and two blanks, the offset just
  // behind the x gives column 3.
  size_t column = offset - start_of_line;
  error_.assign(msg);
  error_ += " at line ";
  append_uint(error_, line);
  error_ += " column ";
  append_uint(error_, column);
  return false;
}

// For a byte already consumed: pos_ is just behind it. fail_peek() below adds one for a byte
// merely looked at, so both give the column of the offending byte.
bool JsonTextReader::fail_here(std::string_view msg) { return fail_at(pos_, msg); }

bool JsonTextReader::fail_peek(std::string_view msg) { return fail_at(std::min(text_.size(), pos_ + 1), msg); }

bool JsonTextReader::fail_after_close(std::string_view msg, char close) {
  // Eating the closing bracket first puts the reported position behind the whole array or object.
  if (peek_ws() == static_cast<unsigned char>(close)) eat();
  return fail_here(msg);
}

bool JsonTextReader::enter() {
  // The count drops before it is tested, so a budget of n admits n - 1 open levels.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// Expects the first letter to be eaten already and checks the remaining ones. What follows the
// word is not looked at: in nullx the x is left for the caller's next step to refuse.
bool JsonTextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(kEofValue);
    char c = text_[pos_++];
    if (c != expected) return fail_here(kExpectedIdent);
  }
  return true;
}

// Checks the grammar byte by byte and adds up the integer on the way. Plain integers that fit are
// finished from that sum; a fraction, an exponent or an overflow sends the whole literal to
// literal_to_double().
bool JsonTextReader::number(JsonNumber& out) {
  const size_t start = pos_;
  bool positive = true;
  if (peek() == '-') {
    positive = false;
    eat();
  }
  // Integer part.
  if (pos_ >= text_.size()) return fail_here(kEofValue);
  char first = text_[pos_++];
  uint64_t significand = 0;
  bool overflow = false;
  bool any_nonzero = false;
  if (first == '0') {
    // A leading zero must stand alone, so 01 is refused at the 1.
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    any_nonzero = true;
    significand = static_cast<uint64_t>(first - '0');
    // Nineteen digits cannot overflow; only longer numbers need the check.
    const size_t unchecked_end = std::min(text_.size(), pos_ + 18);
    while (pos_ < unchecked_end && is_digit(static_cast<unsigned char>(text_[pos_]))) {
      significand = significand * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    while (is_digit(peek())) {
      uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests whether the next step would exceed the maximum 18446744073709551615. With
      // 1844674407370955161 so far, a digit 5 still fits, while for 6 the bound is
      // 1844674407370955160 and overflow is set.
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return fail_here(kInvalidNumber);
  }
  // An integer too long for 64 bits is not an error; it continues as a float.
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    eat();
    bool any = false;
    while (is_digit(peek())) {
      if (text_[pos_] != '0') any_nonzero = true;
      eat();
      any = true;
    }
    // At least one digit must follow the point: 1. at the end of the text reports an early end,
    // 1.x an invalid number.
    if (!any) return fail_peek(pos_ < text_.size() ? kInvalidNumber : kEofValue);
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      positive_exp = false;
      eat();
    }
    if (pos_ >= text_.size()) return fail_here(kEofValue);
    char c = text_[pos_++];
    if (!is_digit(c)) return fail_here(kInvalidNumber);
    // The exponent is read as a 32-bit number; a positive one that
    // overflows it fails at the digit where it overflows.
    int64_t exp = c - '0';
    while (is_digit(peek())) {
      int digit = text_[pos_] - '0';
      eat();
      if (exp > (INT32_MAX - digit) / 10) {
        // With a zero significand or a negative exponent the result is zero or close to it,
        // whatever the exponent's size, so the remaining digits are just passed over.
        if (any_nonzero && positive_exp) return fail_here("number out of range");
        while (is_digit(peek())) eat();
        break;
      }
      exp = exp * 10 + digit;
    }
  }
  if (!is_float) {
    if (positive) {
      out.kind = JsonNumber::Kind::kUint;
      out.u = significand;
      return true;
    }
    // Negates in unsigned arithmetic, where wrapping is defined. 5 becomes -5 and 2^63 becomes the
    // smallest i64; 0 stays 0 and 2^63 + 1 wraps to a positive number, and those two become
    // floats.
    int64_t neg = static_cast<int64_t>(0ULL - significand);
    if (neg >= 0) {  // -0, or below the smallest i64
      out.kind = JsonNumber::Kind::kFloat;
      out.d = -static_cast<double>(significand);
      return true;
    }
    out.kind = JsonNumber::Kind::kInt;
    out.i = neg;
    return true;
  }
  out.kind = JsonNumber::Kind::kFloat;
  // Converts the original text, sign included, so the digits are rounded once and the sum above is
  // not used.
  if (!literal_to_double(text_.substr(start, pos_ - start), out.d)) return fail_here("number out of range");
  return true;
}

// Entered with pos_ just behind the backslash. Appends the decoded character and leaves pos_
// behind the escape.
bool JsonTextReader::parse_escape(std::string& scratch) {
  if (pos_ >= text_.size()) return fail_here(kEofString);
  char ch = text_[pos_++];
  switch (ch) {
    case '"': scratch.push_back('"'); return true;
    case '\\': scratch.push_back('\\'); return true;
    case '/': scratch.push_back('/'); return true;
    case 'b': scratch.push_back('\b'); return true;
    case 'f': scratch.push_back('\f'); return true;
    case 'n': scratch.push_back('\n'); return true;
    case 'r': scratch.push_back('\r'); return true;
    case 't': scratch.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here(kInvalidEscape);
  }
  auto hex4 = [&](uint32_t& n) {
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return fail_here(kEofString);
    }
    n = 0;
    // All four characters are taken before a bad one is reported, so the position lies behind the
    // whole group whichever digit was wrong.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(text_[pos_ + k]));
      if (h < 0) ok = false;
      n = (n << 4) | static_cast<uint32_t>(h & 0xF);
    }
    pos_ += 4;
    if (!ok) return fail_here(kInvalidEscape);
    return true;
  };
  uint32_t n = 0;
  if (!hex4(n)) return false;
  // A low surrogate can't come first, so there is nothing to pair it with.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch, n);
    return true;
  }
  if (pos_ >= text_.size()) return fail_here(kEofString);
  if (text_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
  if (pos_ >= text_.size()) return fail_here(kEofString);
  if (text_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
  uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  // Joins ten bits from each half: D83D and DE00 give 0x3D shifted to 0xF400, plus 0x200, plus
  // 0x10000, which is U+1F600.
  append_utf8(scratch, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Starts behind the opening quote. Without escapes out is a view into the text and nothing is
// copied; with escapes it is a view into scratch and lasts only until scratch changes.
bool JsonTextReader::parse_string(std::string& scratch, std::string_view& out) {
  size_t start = pos_;
  bool copied = false;
  const char* data = text_.data();
  const size_t n = text_.size();
  for (;;) {
    pos_ += plain_run(data + pos_, data + n);
    if (pos_ >= n) return fail_here(kEofString);
    char c = data[pos_];
    if (c == '"') {
      if (!copied) {
        out = text_.substr(start, pos_ - start);
      } else {
        scratch.append(data + start, pos_ - start);
        out = scratch;
      }
      ++pos_;
      // Checked on the decoded string after the closing quote is eaten, so the position reported
      // is the end of the string and not the bad byte.
      if (utf8_valid_length(out) != out.size()) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        // Cleared at the first escape only: scratch may hold an earlier string, and later escapes
        // must add to what is there.
        scratch.clear();
        copied = true;
      }
      // Brings over the plain stretch in front of the backslash; start then moves behind the
      // escape.
      scratch.append(data + start, pos_ - start);
      ++pos_;
      if (!parse_escape(scratch)) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool JsonTextReader::parse_string_into(std::string& out) {
  std::string_view v;
  std::string scratch;
  if (!parse_string(scratch, v)) return false;
  // Equal pointers mean the string was decoded into scratch, whose buffer can be handed over;
  // otherwise the view lies in the text and has to be copied.
  if (v.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(v);
  }
  return true;
}

// Follows the path of parse_string() but checks only the form of escapes. Nothing is decoded, so
// the pairing of surrogates and the UTF-8 are not examined.
bool JsonTextReader::skip_string() {
  const size_t n = text_.size();
  for (;;) {
    pos_ += plain_run(text_.data() + pos_, text_.data() + n);
    if (pos_ >= n) return fail_here(kEofString);
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) return fail_here(kEofString);
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          if (n - pos_ < 4) {
            pos_ = n;
            return fail_here(kEofString);
          }
          bool ok = true;
          for (int k = 0; k < 4; ++k) ok &= hex_value(static_cast<unsigned char>(text_[pos_ + k])) >= 0;
          pos_ += 4;
          if (!ok) return fail_here(kInvalidEscape);
          break;
        }
        default: return fail_here(kInvalidEscape);
      }
      continue;
    }
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Expects a minus sign to be eaten already, as skip_value() does.
bool JsonTextReader::skip_number() {
  // Like number(), without range checks.
  if (pos_ >= text_.size()) return fail_here(kInvalidNumber);
  char first = text_[pos_++];
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_here(kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      // Steps over the offending byte so that the column counts it. At the end of the text this
      // goes one too far, which fail_at() clamps.
      ++pos_;
      return fail_here(kInvalidNumber);
    }
    while (is_digit(peek())) eat();
  }
  return true;
}

// Gives 1 when an element follows, 0 at the closing bracket and -1 after recording a failure. The
// bracket is left for end_array(). The caller sets first to true once per array and passes the
// same variable each time.
int JsonTextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  // A comma before the first element is not eaten: [,1] returns 1, and reading the element then
  // reports the comma as no value.
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (first) {
      first = false;
    } else {
      fail_peek("expected `,` or `]`");
      return -1;
    }
  } else {
    fail_peek(kEofList);
    return -1;
  }
  if (c == ']') {
    fail_peek(kTrailingComma);
    return -1;
  }
  if (c < 0) {
    fail_peek(kEofValue);
    return -1;
  }
  return 1;
}

// Works like next_element(), but on 1 the key has been read too and the colon is still to come.
// The key may be a view into scratch, so it must be used or copied before the next call.
int JsonTextReader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (first) {
      first = false;
    } else {
      fail_peek("expected `,` or `}`");
      return -1;
    }
  } else {
    fail_peek(kEofObject);
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_string(scratch, key) ? 1 : -1;
  }
  if (c == '}') {
    fail_peek(kTrailingComma);
    return -1;
  }
  if (c < 0) {
    fail_peek(kEofValue);
    return -1;
  }
  fail_peek("key must be a string");
  return -1;
}

bool JsonTextReader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? kEofObject : "expected `:`");
}

// After next_element() gave 0 the bracket is known to be next; the other branches word the error
// for a caller that stops while elements remain.
bool JsonTextReader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
}

bool JsonTextReader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(kTrailingComma);
  return fail_peek(c < 0 ? kEofObject : kTrailingCharacters);
}

// Returns false on every path. A scalar is read in full first, so a malformed one reports its own
// syntax error and a sound one is quoted in the message. An array or object is only named, and the
// position stays in front of its bracket. Callers must have skipped white space.
bool JsonTextReader::fail_invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      JsonNumber num;
      if (!number(num)) return false;
      found = num.describe();
      break;
    }
    case '"': {
      eat();
      std::string scratch;
      std::string_view s;
      if (!parse_string(scratch, s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return fail_peek(kExpectedValue);
  }
  return fail_here(invalid_type_message(found, expected));
}

bool JsonTextReader::read_value(Value& out) {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(kEofValue);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = Value(false);
      return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      JsonNumber num;
      if (!number(num)) return false;
      switch (num.kind) {
        case JsonNumber::Kind::kUint: out = Value(static_cast<unsigned long long>(num.u)); break;
        case JsonNumber::Kind::kInt: out = Value(static_cast<long long>(num.i)); break;
        case JsonNumber::Kind::kFloat: out = Value(num.d); break;
      }
      return true;
    }
    case '"': {
      eat();
      out = Value(std::string());
      return parse_string_into(out.s_);
    }
    case '[': {
      // Tested before the bracket is eaten, so the error points at the bracket that goes too deep.
      if (!enter()) return false;
      eat();
      out = Value::array();
      bool first = true;
      for (;;) {
        int st = next_element(first);
        if (st < 0) return false;
        if (st == 0) break;
        // Reading in place works here because the nested call writes only inside the new element
        // and does not touch this vector.
        out.a_.emplace_back();
        if (!read_value(out.a_.back())) return false;
      }
      leave();
      return end_array();
    }
    case '{': {
      if (!enter()) return false;
      eat();
      out = Value::object();
      bool first = true;
      std::string scratch;
      std::string_view key;
      bool sorted = true;
      for (;;) {
        int st = next_key(first, scratch, key);
        if (st < 0) return false;
        if (st == 0) break;
        // A key equal to the one before also counts as unsorted, so that duplicates reach the pass
        // that removes them.
        if (!out.o_.empty() && !(std::string_view(out.o_.back().key) < key)) sorted = false;
        out.o_.push_back(JsonMember{std::string(key), Value()});
        if (!colon() || !read_value(out.o_.back().value)) return false;
      }
      if (!sorted) {
        // Sort by key; of equal keys the one written last wins.
        std::stable_sort(out.o_.begin(), out.o_.end(),
                         [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
        // Keeps the last of each run of equal keys, which is the last written because the sort is
        // stable: a:1, b:2, a:3 sorts to a:1, a:3, b:2 and leaves a:3, b:2.
        size_t w = 0;
        for (size_t r = 0; r < out.o_.size(); ++r) {
          if (r + 1 < out.o_.size() && out.o_[r + 1].key == out.o_[r].key) continue;
          // Skips moving a member onto itself while nothing has been dropped yet.
          if (w != r) out.o_[w] = std::move(out.o_[r]);
          ++w;
        }
        out.o_.resize(w);
      }
      leave();
      return end_object();
    }
    default: return fail_peek(kExpectedValue);
  }
}

bool JsonTextReader::skip_value() {
  // Iterative, with the open brackets on a stack: skipped values have no
  // depth limit.
  frames_.clear();
  // The innermost open bracket is kept here and goes onto frames_ only when another opens inside
  // it, so flat arrays and objects leave the stack empty.
  char enclosing = 0;
  for (;;) {
    int c = peek_ws();
    char frame = 0;
    switch (c) {
      case -1: return fail_peek(kEofValue);
      case 'n': eat(); if (!ident("ull")) return false; break;
      case 't': eat(); if (!ident("rue")) return false; break;
      case 'f': eat(); if (!ident("alse")) return false; break;
      case '-': eat(); if (!skip_number()) return false; break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!skip_number()) return false;
        break;
      case '"': eat(); if (!skip_string()) return false; break;
      case '[':
      case '{':
        if (enclosing) frames_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default: return fail_peek(kExpectedValue);
    }
    // False right after an opening bracket, where a comma would be wrong; true once a value has
    // been passed.
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    } else {
      // A scalar with nothing open around it was the whole value.
      return true;
    }
    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      // Loops because several brackets can close in a row. In [[1],2] the inner bracket closes,
      // the outer frame comes off the stack, and the comma then leads on to the 2.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
      if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // Right after an opening bracket any other byte is taken as the start of the first element
      // or key and is checked there.
      break;
    }
    // Key and colon are consumed here, so the top of the outer loop has just values to deal with.
    if (frame == '{') {
      int d = peek_ws();
      if (d == '"') {
        eat();
      } else {
        return fail_peek(d < 0 ? kEofObject : "key must be a string");
      }
      if (!skip_string()) return false;
      d = peek_ws();
      if (d == ':') {
        eat();
      } else {
        return fail_peek(d < 0 ? kEofObject : "expected `:`");
      }
    }
    enclosing = frame;
  }
}

// out is set before the rest of the word is checked, so it counts only when the result is true.
bool JsonTextReader::read_bool(bool& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c == 't') {
    eat();
    out = true;
    return ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool JsonTextReader::read_number_value(JsonNumber& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_peek(kEofValue);
  // Once a number has begun, errors are about its syntax; anything else is reported as a wrong
  // type, with expected naming what was wanted.
  if (c == '-' || is_digit(c)) return number(out);
  return fail_invalid_type(expected);
}

// With max 255, both 300 and -1 are invalid values, while 1.0 is an invalid type although it is
// whole. Integers too long for 64 bits arrive as floats and get the type message too.
bool JsonTextReader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  JsonNumber n;
  if (!read_number_value(n, expected)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::kUint:
      if (n.u > max) return fail_here(invalid_value_message(n.describe(), expected));
      out = n.u;
      return true;
    case JsonNumber::Kind::kInt: return fail_here(invalid_value_message(n.describe(), expected));
    case JsonNumber::Kind::kFloat: return fail_here(invalid_type_message(n.describe(), expected));
  }
  return false;
}

bool JsonTextReader::read_signed(int64_t& out, std::string_view expected) {
  JsonNumber n;
  if (!read_number_value(n, expected)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::kUint:
      // number() delivers each plain non-negative integer as unsigned, so the upper limit of the
      // signed range has to be tested here.
      if (n.u > static_cast<uint64_t>(INT64_MAX)) return fail_here(invalid_value_message(n.describe(), expected));
      out = static_cast<int64_t>(n.u);
      return true;
    case JsonNumber::Kind::kInt: out = n.i; return true;
    case JsonNumber::Kind::kFloat: return fail_here(invalid_type_message(n.describe(), expected));
  }
  return false;
}

// Accepts integers as well; those beyond 2^53 may be rounded.
bool JsonTextReader::read_float(double& out, std::string_view expected) {
  JsonNumber n;
  if (!read_number_value(n, expected)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::kUint: out = static_cast<double>(n.u); break;
    case JsonNumber::Kind::kInt: out = static_cast<double>(n.i); break;
    case JsonNumber::Kind::kFloat: out = n.d; break;
  }
  return true;
}

bool JsonTextReader::read_f32(float& out) {
  // Skips white space before start is taken, so that start marks the first byte of the literal.
  if (peek_ws() < 0) return fail_peek(kEofValue);
  const size_t start = pos_;
  JsonNumber n;
  if (!read_number_value(n, "f32")) return false;
  switch (n.kind) {
    // Converted straight from the 64-bit integer, so this too rounds once.
    case JsonNumber::Kind::kUint: out = static_cast<float>(n.u); return true;
    case JsonNumber::Kind::kInt: out = static_cast<float>(n.i); return true;
    case JsonNumber::Kind::kFloat: break;
  }
  // Narrowing the double would round twice, which can land one step off
  // when the double falls on the midpoint between two floats.
  float f = 0;
  // Reads the same bytes again with the float overload; number() has already checked their syntax
  // and left pos_ at their end.
  auto r = std::from_chars(text_.data() + start, text_.data() + pos_, f);
  // Out of the float range: the narrowed double gives the infinity or the
  // zero that rounding to nearest gives.
  out = r.ec == std::errc() ? f : static_cast<float>(n.d);
  return true;
}

bool JsonTextReader::read_string(std::string& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '"') return fail_invalid_type("a string");
  eat();
  return parse_string_into(out);
}

// To be called after the last value: white space may follow, anything else is an error. An earlier
// failure makes it false as well.
bool JsonTextReader::finish() {
  if (failed_) return false;
  if (peek_ws() >= 0) return fail_peek(kTrailingCharacters);
  return true;
}

// ---------------------------------------------------------------------------
// Writer

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // The first byte not yet written. Plain stretches are appended in one piece, each when the next
  // escape or the end is reached.
  size_t start = 0;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    // The run stops at a quote, a backslash or a control byte; bytes from 0x80 up count as plain,
    // so UTF-8 is passed through unchanged and unchecked.
    i += plain_run(s.data() + i, s.data() + n);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // The rest after the last escape, or the whole string if there was none.
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  // Two blanks for each open array or object. The closing calls pop their count first, so the
  // closing bracket lines up with the line that opened it.
  out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  // After a key the comma and the line break are already out, so the value follows directly and
  // the flag is used up.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // An array element.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent();
}

void JsonWriter::begin_object() {
  // Must come before the push: it counts this object as an element of the enclosing array, not of
  // itself.
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  // REQUIRES: an object is open. The count decides the layout: an empty one stays {} even in
  // pretty form.
  uint32_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() {
  uint32_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent();
  out_.push_back(']');
}

void JsonWriter::key(std::string_view k) {
  // Members are counted here and not in before_value(), which returns early when a key came
  // before. REQUIRES: an object is open.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent();
  append_json_string(out_, k);
  if (pretty_) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::uint(uint64_t v) {
  before_value();
  append_uint(out_, v);
}

void JsonWriter::sint(int64_t v) {
  before_value();
  append_int(out_, v);
}

void JsonWriter::f32(float f) {
  // Comma and line break are due whichever form is written, since null takes the place of a number
  // too.
  before_value();
  // JSON has no NaN or infinity, so those are written as null. Finite floats use their own
  // shortest digits: 0.1f is written as 0.1, not with the longer digits of its double.
  if (std::isfinite(f)) {
    append_f32(out_, f);
  } else {
    out_.append("null");
  }
}

void JsonWriter::f64(double d) {
  before_value();
  if (std::isfinite(d)) {
    append_f64(out_, d);
  } else {
    out_.append("null");
  }
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

// The text goes out exactly as given, without a check or new indentation, so it must be one
// complete JSON value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

// Recurses once per level of nesting, so a very deep tree needs a deep call stack. Object members
// are written in stored order, which is the byte order of their keys.
void JsonWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: null(); break;
    case Value::Type::kBool: boolean(v.as_bool()); break;
    case Value::Type::kUint: uint(v.as_uint()); break;
    case Value::Type::kInt: sint(v.as_int()); break;
    case Value::Type::kFloat: f64(v.as_float()); break;
    case Value::Type::kString: string(v.as_string()); break;
    case Value::Type::kArray:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Type::kObject:
      begin_object();
      for (const JsonMember& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

}  // namespace tr::model
