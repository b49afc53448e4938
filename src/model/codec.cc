/*
 * Converts JSON numbers to C++ integers and floats and words the error when one does not fit. A
 * number out of range gives an "invalid value" message and another type an "invalid type" message;
 * in both cases `out` is left unchanged.
 */
#include "model/codec.h"

namespace tr::model::codec {

namespace codec_internal {

namespace {

// Whatever is neither kUint nor kInt is read as a float, so callers must pass numbers only.
JsonNumber number_of(const Value& v) {
  JsonNumber n;
  switch (v.type()) {
    case Value::Type::kUint:
      n.kind = JsonNumber::Kind::kUint;
      n.u = v.as_uint();
      break;
    case Value::Type::kInt:
      n.kind = JsonNumber::Kind::kInt;
      n.i = v.as_int();
      break;
    default:
      n.kind = JsonNumber::Kind::kFloat;
      n.d = v.as_float();
      break;
  }
  return n;
}

}  // namespace

bool decode_unsigned(const Value& v, uint64_t& out, uint64_t max, std::string_view expected, std::string& err) {
  switch (v.type()) {
    case Value::Type::kUint:
      if (v.as_uint() > max) {
        err = invalid_value_message(number_of(v).describe(), expected);
        return false;
      }
      out = v.as_uint();
      return true;
    case Value::Type::kInt:
      // A kInt is refused without looking at its value, since this code takes it to be negative.
      err = invalid_value_message(number_of(v).describe(), expected);
      return false;
    default:
      err = invalid_type_message(describe_unexpected(v), expected);
      return false;
  }
}

bool decode_signed(const Value& v, int64_t& out, int64_t min, int64_t max, std::string_view expected,
                   std::string& err) {
  switch (v.type()) {
    case Value::Type::kUint:
      // The cast keeps the comparison unsigned and needs `max` to be zero or more. For i32,
      // 2147483648 is refused here.
      if (v.as_uint() > static_cast<uint64_t>(max)) {
        err = invalid_value_message(number_of(v).describe(), expected);
        return false;
      }
      out = static_cast<int64_t>(v.as_uint());
      return true;
    case Value::Type::kInt:
      // Only the lower bound is tested, which relies on non-negative integers arriving as kUint.
      if (v.as_int() < min) {
        err = invalid_value_message(number_of(v).describe(), expected);
        return false;
      }
      out = v.as_int();
      return true;
    default:
      err = invalid_type_message(describe_unexpected(v), expected);
      return false;
  }
}

bool decode_float(const Value& v, double& out, std::string_view expected, std::string& err) {
  if (!v.is_number()) {
    err = invalid_type_message(describe_unexpected(v), expected);
    return false;
  }
  out = v.number_as_double();
  return true;
}

bool decode_f32(const Value& v, float& out, std::string& err) {
  switch (v.type()) {
    // Going through double would round twice: 2^54 + 2^30 + 1 becomes 2^54 + 2^31 directly, but
    // 2^54 by way of double.
    case Value::Type::kUint: out = static_cast<float>(v.as_uint()); return true;
    case Value::Type::kInt: out = static_cast<float>(v.as_int()); return true;
    case Value::Type::kFloat: out = static_cast<float>(v.as_float()); return true;
    default:
      err = invalid_type_message(describe_unexpected(v), "f32");
      return false;
  }
}

}  // namespace codec_internal

bool Codec<int32_t>::read(JsonTextReader& r, int32_t& out) {
  int64_t v;
  if (!r.read_signed(v, "i32")) return false;
  // The number is read at 64 bits first, so 3000000000 arrives intact and can be quoted in the
  // error.
  if (v < INT32_MIN || v > INT32_MAX) {
    JsonNumber n;
    if (v < 0) {
      n.kind = JsonNumber::Kind::kInt;
      n.i = v;
    } else {
      n.u = static_cast<uint64_t>(v);
    }
    return r.fail_here(invalid_value_message(n.describe(), "i32"));
  }
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace tr::model::codec
