// Declarative JSON codecs for records and enumerations.
//
// A record is declared once, as its name and its list of fields in declaration
// order; from that one declaration it gets a text reader (JSON text, object or
// array form, streaming with exact error positions), a value reader (parsed
// Value, object or array form), and compact and pretty writers. An
// enumeration is declared once by its list of names.
//
// Usage:
//
//   struct Pack {                       // plain struct, inline defaults
//     uint32_t version = 1;
//     std::string id;
//     std::optional<std::string> note;
//     std::vector<std::string> whitelist;
//   };
//   template <> struct tr::model::codec::RecordDef<Pack> {
//     static constexpr std::string_view name = "Pack";   // "struct Pack"
//     static constexpr auto fields = std::make_tuple(
//         defaulted("version", &Pack::version),   // missing: keeps Pack{} value
//         required("id", &Pack::id),              // missing: "missing field `id`"
//         optional("note", &Pack::note),          // missing or null: absent
//         defaulted("whitelist", &Pack::whitelist));
//   };
//   enum class Mode : uint8_t { kSingle, kMulti };
//   template <> struct tr::model::codec::EnumDef<Mode> {
//     static constexpr std::array<EnumName<Mode>, 2> values{{{Mode::kSingle, "single"}, {Mode::kMulti, "multi"}}};
//   };
//
//   Result<Pack> p = codec::parse_json<Pack>(text);      // text reader
//   Result<Pack> q = codec::decode_json<Pack>(value);    // value reader
//   std::string s = codec::to_json(pack);                // compact
//   std::string t = codec::to_json_pretty(pack);         // pretty
//
// Field kinds (what a reader does when the field is not given):
//   required            object: "missing field `k`"; array: "invalid length"
//   defaulted           object and array: keeps the value of a default-constructed record
//   optional            (std::optional member) object: absent; array: "invalid length"
//   optional_defaulted  (std::optional member) object and array: absent
// A record whose every field may be left off never reports "invalid length"
// for a short array. `.omitted_when_absent()` on an optional field makes the
// writers leave the key out when the value is absent.
//
// Member types: bool, uint8_t/uint16_t/uint32_t/uint64_t, int32_t/int64_t,
// float ("f32"), double, std::string, Value (any JSON), std::optional<T>,
// std::vector<T>, std::map/std::unordered_map<std::string, T>, records,
// enumerations, and (written only) std::variant of records that declare
// `static constexpr std::string_view tag` (written as {"kind": tag, ...}).
// Other types: specialize codec::Codec<T> with read/decode/write as below.
//
// Readers report the first failure only; a failed read yields no record.
// Objects are matched by exact key; unknown keys are skipped with their value.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "model/json.h"

namespace tr::model::codec {

enum class FieldKind : uint8_t { kRequired, kDefaulted, kOptional, kOptionalDefaulted };

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  FieldKind kind;
  bool omit_when_absent = false;

  constexpr FieldDef omitted_when_absent() const {
    FieldDef f = *this;
    f.omit_when_absent = true;
    return f;
  }
};

template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {};

template <class R, class M>
constexpr FieldDef<R, M> required(std::string_view key, M R::*m) {
  return {key, m, FieldKind::kRequired};
}
template <class R, class M>
constexpr FieldDef<R, M> defaulted(std::string_view key, M R::*m) {
  return {key, m, FieldKind::kDefaulted};
}
template <class R, class M>
constexpr FieldDef<R, M> optional(std::string_view key, M R::*m) {
  static_assert(IsStdOptional<M>::value, "optional fields are std::optional members");
  return {key, m, FieldKind::kOptional};
}
template <class R, class M>
constexpr FieldDef<R, M> optional_defaulted(std::string_view key, M R::*m) {
  static_assert(IsStdOptional<M>::value, "optional fields are std::optional members");
  return {key, m, FieldKind::kOptionalDefaulted};
}

// Specialize for each record: `name` and `fields` (a tuple of FieldDef).
template <class R>
struct RecordDef;

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};
// Specialize for each enumeration: `values`, a std::array of EnumName in
// declaration order.
template <class E>
struct EnumDef;

template <class T>
concept DeclaredRecord = requires {
  RecordDef<T>::name;
  RecordDef<T>::fields;
};
template <class T>
concept DeclaredEnum = requires { EnumDef<T>::values; };

// A parsed value, read only (const Value) or to be taken apart (Value, by
// take_json: texts are moved out of it).
template <class V>
concept JsonValue = std::is_same_v<std::remove_const_t<V>, Value>;

// Codec<T>: the three operations every member type provides.
//   static bool read(JsonTextReader& r, T& out);              // text
//   static bool decode(const Value& v, T& out, std::string& err);  // value
//   static void write(JsonWriter& w, const T& v);
template <class T>
struct Codec;

// ---------------------------------------------------------------------------
// Scalars

template <>
struct Codec<bool> {
  static bool read(JsonTextReader& r, bool& out) { return r.read_bool(out); }
  static bool decode(const Value& v, bool& out, std::string& err) {
    if (!v.is_bool()) {
      err = invalid_type_message(describe_unexpected(v), "a boolean");
      return false;
    }
    out = v.as_bool();
    return true;
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

namespace codec_internal {

bool decode_unsigned(const Value& v, uint64_t& out, uint64_t max, std::string_view expected, std::string& err);
bool decode_signed(const Value& v, int64_t& out, int64_t min, int64_t max, std::string_view expected,
                   std::string& err);
bool decode_float(const Value& v, double& out, std::string_view expected, std::string& err);
bool decode_f32(const Value& v, float& out, std::string& err);

template <class U>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(U) == 1) return "u8";
  if constexpr (sizeof(U) == 2) return "u16";
  if constexpr (sizeof(U) == 4) return "u32";
  return "u64";
}

}  // namespace codec_internal

template <class U>
  requires(std::is_integral_v<U> && std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
struct Codec<U> {
  static constexpr std::string_view kName = codec_internal::unsigned_name<U>();
  static bool read(JsonTextReader& r, U& out) {
    uint64_t v;
    if (!r.read_unsigned(v, static_cast<uint64_t>(static_cast<U>(-1)), kName)) return false;
    out = static_cast<U>(v);
    return true;
  }
  static bool decode(const Value& v, U& out, std::string& err) {
    uint64_t x;
    if (!codec_internal::decode_unsigned(v, x, static_cast<uint64_t>(static_cast<U>(-1)), kName, err)) return false;
    out = static_cast<U>(x);
    return true;
  }
  static void write(JsonWriter& w, U v) { w.uint(v); }
};

template <>
struct Codec<int64_t> {
  static bool read(JsonTextReader& r, int64_t& out) { return r.read_signed(out, "i64"); }
  static bool decode(const Value& v, int64_t& out, std::string& err) {
    return codec_internal::decode_signed(v, out, INT64_MIN, INT64_MAX, "i64", err);
  }
  static void write(JsonWriter& w, int64_t v) { w.sint(v); }
};

template <>
struct Codec<int32_t> {
  static bool read(JsonTextReader& r, int32_t& out);
  static bool decode(const Value& v, int32_t& out, std::string& err) {
    int64_t x;
    if (!codec_internal::decode_signed(v, x, INT32_MIN, INT32_MAX, "i32", err)) return false;
    out = static_cast<int32_t>(x);
    return true;
  }
  static void write(JsonWriter& w, int32_t v) { w.sint(v); }
};

template <>
struct Codec<float> {
  static bool read(JsonTextReader& r, float& out) { return r.read_f32(out); }
  // Integers round straight to the nearest f32; a parsed fraction is held
  // as a double and narrowed.
  static bool decode(const Value& v, float& out, std::string& err) {
    return codec_internal::decode_f32(v, out, err);
  }
  static void write(JsonWriter& w, float v) { w.f32(v); }
};

template <>
struct Codec<double> {
  static bool read(JsonTextReader& r, double& out) { return r.read_float(out, "f64"); }
  static bool decode(const Value& v, double& out, std::string& err) {
    return codec_internal::decode_float(v, out, "f64", err);
  }
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

template <>
struct Codec<std::string> {
  static bool read(JsonTextReader& r, std::string& out) { return r.read_string(out); }
  static bool decode(const Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) {
      err = invalid_type_message(describe_unexpected(v), "a string");
      return false;
    }
    out = v.as_string();
    return true;
  }
  // From a value that may be taken apart (take_json): the text is moved.
  static bool decode(Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) {
      err = invalid_type_message(describe_unexpected(v), "a string");
      return false;
    }
    out = std::move(v.as_string());
    return true;
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  static bool read(JsonTextReader& r, Value& out) { return r.read_value(out); }
  static bool decode(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(JsonWriter& w, const Value& v) { w.value(v); }
};

// ---------------------------------------------------------------------------
// Containers

template <class T>
struct Codec<std::optional<T>> {
  static bool read(JsonTextReader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      if (!r.ident("ull")) return false;
      out.reset();
      return true;
    }
    T tmp{};
    if (!Codec<T>::read(r, tmp)) return false;
    out = std::move(tmp);
    return true;
  }
  template <JsonValue V>
  static bool decode(V& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T tmp{};
    if (!Codec<T>::decode(v, tmp, err)) return false;
    out = std::move(tmp);
    return true;
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(JsonTextReader& r, std::vector<T>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    for (;;) {
      int st = r.next_element(first);
      if (st < 0) return false;
      if (st == 0) break;
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    r.leave();
    return r.end_array();
  }
  template <JsonValue V>
  static bool decode(V& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) {
      err = invalid_type_message(describe_unexpected(v), "a sequence");
      return false;
    }
    auto& a = v.as_array();
    out.clear();
    out.reserve(a.size());
    for (auto& e : a) {
      out.emplace_back();
      if (!Codec<T>::decode(e, out.back(), err)) return false;
    }
    return true;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

namespace codec_internal {

// Maps from text keys; a key repeated in the text keeps its later value;
// written with keys in ascending byte order.
template <class MapT>
struct MapCodec {
  using T = typename MapT::mapped_type;
  static bool read(JsonTextReader& r, MapT& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.fail_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    std::string scratch;
    std::string_view key;
    for (;;) {
      int st = r.next_key(first, scratch, key);
      if (st < 0) return false;
      if (st == 0) break;
      std::string k(key);
      if (!r.colon()) return false;
      T value{};
      if (!Codec<T>::read(r, value)) return false;
      out.insert_or_assign(std::move(k), std::move(value));
    }
    r.leave();
    return r.end_object();
  }
  static bool decode(const Value& v, MapT& out, std::string& err) {
    if (!v.is_object()) {
      err = invalid_type_message(describe_unexpected(v), "a map");
      return false;
    }
    out.clear();
    for (const JsonMember& m : v.as_object()) {
      T value{};
      if (!Codec<T>::decode(m.value, value, err)) return false;
      out.insert_or_assign(m.key, std::move(value));
    }
    return true;
  }
  static void write(JsonWriter& w, const MapT& v) {
    w.begin_object();
    if constexpr (std::is_same_v<MapT, std::map<std::string, T>>) {
      for (const auto& [k, e] : v) {
        w.key(k);
        Codec<T>::write(w, e);
      }
    } else {
      std::vector<const typename MapT::value_type*> sorted;
      sorted.reserve(v.size());
      for (const auto& kv : v) sorted.push_back(&kv);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (const auto* kv : sorted) {
        w.key(kv->first);
        Codec<T>::write(w, kv->second);
      }
    }
    w.end_object();
  }
};

}  // namespace codec_internal

template <class T>
struct Codec<std::map<std::string, T>> : codec_internal::MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : codec_internal::MapCodec<std::unordered_map<std::string, T>> {};

// ---------------------------------------------------------------------------
// Enumerations

template <DeclaredEnum E>
struct Codec<E> {
  static constexpr auto& kValues = EnumDef<E>::values;
  static constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(EnumDef<E>::values)>>;
  static constexpr std::array<std::string_view, kCount> kNames = [] {
    std::array<std::string_view, kCount> a{};
    for (size_t i = 0; i < kCount; ++i) a[i] = EnumDef<E>::values[i].name;
    return a;
  }();

  static std::string_view name(E e) {
    for (const auto& v : kValues) {
      if (v.value == e) return v.name;
    }
    return {};
  }
  static const E* lookup(std::string_view s) {
    for (const auto& v : kValues) {
      if (v.name == s) return &v.value;
    }
    return nullptr;
  }
  static std::string unknown_variant(std::string_view s) {
    std::string m = "unknown variant `";
    m += quoted_prefix(s);
    m += "`, expected ";
    m += expected_one_of(kNames.data(), kCount);
    return m;
  }

  static bool read(JsonTextReader& r, E& out) {
    int c = r.peek_ws();
    std::string scratch;
    std::string_view s;
    if (c == '"') {
      r.eat();
      if (!r.parse_string(scratch, s)) return false;
      const E* e = lookup(s);
      if (!e) return r.fail_here(unknown_variant(s));
      out = *e;
      return true;
    }
    if (c == '{') {
      // {"name": null}
      if (!r.enter()) return false;
      r.eat();
      int k = r.peek_ws();
      if (k < 0) return r.fail_peek("EOF while parsing a value");
      if (k != '"') return r.fail_invalid_type("variant identifier");
      r.eat();
      if (!r.parse_string(scratch, s)) return false;
      const E* e = lookup(s);
      if (!e) return r.fail_here(unknown_variant(s));
      if (!r.colon()) return false;
      int u = r.peek_ws();
      if (u < 0) return r.fail_peek("EOF while parsing a value");
      if (u != 'n') return r.fail_invalid_type("unit");
      r.eat();
      if (!r.ident("ull")) return false;
      r.leave();
      int end = r.peek_ws();
      if (end == '}') {
        r.eat();
        out = *e;
        return true;
      }
      return r.fail_here(end < 0 ? "EOF while parsing an object" : "expected value");
    }
    return r.fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
  }

  static bool decode(const Value& v, E& out, std::string& err) {
    if (v.is_string()) {
      const E* e = lookup(v.as_string());
      if (!e) {
        err = unknown_variant(v.as_string());
        return false;
      }
      out = *e;
      return true;
    }
    if (v.is_object()) {
      if (v.as_object().size() != 1) {
        err = invalid_value_message("map", "map with a single key");
        return false;
      }
      const JsonMember& m = v.as_object().front();
      const E* e = lookup(m.key);
      if (!e) {
        err = unknown_variant(m.key);
        return false;
      }
      if (!m.value.is_null()) {
        err = invalid_type_message(describe_unexpected(m.value), "unit");
        return false;
      }
      out = *e;
      return true;
    }
    err = invalid_type_message(describe_unexpected(v), "string or map");
    return false;
  }

  static void write(JsonWriter& w, E v) { w.string(name(v)); }
};

// ---------------------------------------------------------------------------
// Records

template <DeclaredRecord R>
struct Codec<R> {
  using Fields = std::remove_cvref_t<decltype(RecordDef<R>::fields)>;
  static constexpr size_t kCount = std::tuple_size_v<Fields>;
  static_assert(kCount <= 64, "records have at most 64 fields");

  static constexpr std::array<std::string_view, kCount> kKeys = [] {
    std::array<std::string_view, kCount> a{};
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((a[I] = std::get<I>(RecordDef<R>::fields).key), ...);
    }(std::make_index_sequence<kCount>{});
    return a;
  }();
  static constexpr std::array<FieldKind, kCount> kKinds = [] {
    std::array<FieldKind, kCount> a{};
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((a[I] = std::get<I>(RecordDef<R>::fields).kind), ...);
    }(std::make_index_sequence<kCount>{});
    return a;
  }();

  static int field_index(std::string_view key) {
    for (size_t i = 0; i < kCount; ++i) {
      if (kKeys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
  static bool may_leave_off(size_t i) {
    return kKinds[i] == FieldKind::kDefaulted || kKinds[i] == FieldKind::kOptionalDefaulted;
  }
  static std::string struct_name() {
    std::string s = "struct ";
    s += RecordDef<R>::name;
    return s;
  }
  static std::string missing_field(size_t i) {
    std::string s = "missing field `";
    s += kKeys[i];
    s += "`";
    return s;
  }

  template <size_t... I>
  static bool read_field(size_t idx, JsonTextReader& r, R& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((idx == I ? (ok = read_member(std::get<I>(RecordDef<R>::fields), r, out), true) : false) || ...);
    return ok;
  }
  template <class M>
  static bool read_member(const FieldDef<R, M>& f, JsonTextReader& r, R& out) {
    return Codec<M>::read(r, out.*(f.member));
  }
  template <JsonValue V, size_t... I>
  static bool decode_field(size_t idx, V& v, R& out, std::string& err, std::index_sequence<I...>) {
    bool ok = false;
    (void)((idx == I ? (ok = decode_member(std::get<I>(RecordDef<R>::fields), v, out, err), true) : false) || ...);
    return ok;
  }
  template <class M, JsonValue V>
  static bool decode_member(const FieldDef<R, M>& f, V& v, R& out, std::string& err) {
    return Codec<M>::decode(v, out.*(f.member), err);
  }

  static bool read_object(JsonTextReader& r, R& out) {
    uint64_t seen = 0;
    bool first = true;
    std::string scratch;
    std::string_view key;
    for (;;) {
      int st = r.next_key(first, scratch, key);
      if (st < 0) return false;
      if (st == 0) break;
      int idx = field_index(key);
      if (idx < 0) {
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen >> idx & 1) {
        std::string m = "duplicate field `";
        m += kKeys[idx];
        m += "`";
        return r.fail_after_close(m, '}');
      }
      seen |= uint64_t{1} << idx;
      if (!r.colon()) return false;
      if (!read_field(static_cast<size_t>(idx), r, out, std::make_index_sequence<kCount>{})) return false;
    }
    for (size_t i = 0; i < kCount; ++i) {
      if (!(seen >> i & 1) && kKinds[i] == FieldKind::kRequired) return r.fail_after_close(missing_field(i), '}');
    }
    r.leave();
    return r.end_object();
  }

  static bool read_array(JsonTextReader& r, R& out) {
    bool first = true;
    bool ended = false;
    for (size_t i = 0; i < kCount; ++i) {
      if (!ended) {
        int st = r.next_element(first);
        if (st < 0) return false;
        if (st == 0) ended = true;
      }
      if (ended) {
        if (may_leave_off(i)) continue;
        return r.fail_after_close(invalid_length_message(i, struct_with_elements(RecordDef<R>::name, kCount)), ']');
      }
      if (!read_field(i, r, out, std::make_index_sequence<kCount>{})) return false;
    }
    r.leave();
    return r.end_array();
  }

  static bool read(JsonTextReader& r, R& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{' && c != '[') return r.fail_invalid_type(struct_name());
    if (!r.enter()) return false;
    r.eat();
    R tmp{};
    if (!(c == '{' ? read_object(r, tmp) : read_array(r, tmp))) return false;
    out = std::move(tmp);
    return true;
  }

  template <JsonValue V>
  static bool decode(V& v, R& out, std::string& err) {
    if (v.is_object()) {
      R tmp{};
      uint64_t seen = 0;
      for (auto& m : v.as_object()) {
        int idx = field_index(m.key);
        if (idx < 0) continue;
        seen |= uint64_t{1} << idx;
        if (!decode_field(static_cast<size_t>(idx), m.value, tmp, err, std::make_index_sequence<kCount>{})) {
          return false;
        }
      }
      for (size_t i = 0; i < kCount; ++i) {
        if (!(seen >> i & 1) && kKinds[i] == FieldKind::kRequired) {
          err = missing_field(i);
          return false;
        }
      }
      out = std::move(tmp);
      return true;
    }
    if (v.is_array()) {
      auto& a = v.as_array();
      R tmp{};
      for (size_t i = 0; i < kCount; ++i) {
        if (i >= a.size()) {
          if (may_leave_off(i)) continue;
          err = invalid_length_message(i, struct_with_elements(RecordDef<R>::name, kCount));
          return false;
        }
        if (!decode_field(i, a[i], tmp, err, std::make_index_sequence<kCount>{})) return false;
      }
      if (a.size() > kCount) {
        err = invalid_length_message(a.size(), "fewer elements in array");
        return false;
      }
      out = std::move(tmp);
      return true;
    }
    err = invalid_type_message(describe_unexpected(v), struct_name());
    return false;
  }

  // The members only, for writers that add their own (a union's `kind`).
  static void write_members(JsonWriter& w, const R& v) {
    std::apply([&](const auto&... f) { (write_member(w, f, v), ...); }, RecordDef<R>::fields);
  }
  template <class M>
  static void write_member(JsonWriter& w, const FieldDef<R, M>& f, const R& v) {
    if constexpr (IsStdOptional<M>::value) {
      if (f.omit_when_absent && !(v.*(f.member)).has_value()) return;
    }
    w.key(f.key);
    Codec<M>::write(w, v.*(f.member));
  }
  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

// Tagged unions (written only): {"kind": RecordDef<T>::tag, ...fields}.
template <DeclaredRecord... Ts>
struct Codec<std::variant<Ts...>> {
  static void write(JsonWriter& w, const std::variant<Ts...>& v) {
    std::visit(
        [&](const auto& alt) {
          using T = std::remove_cvref_t<decltype(alt)>;
          w.begin_object();
          w.key("kind");
          w.string(RecordDef<T>::tag);
          Codec<T>::write_members(w, alt);
          w.end_object();
        },
        v);
  }
};

// ---------------------------------------------------------------------------
// Entry points

// Text reader: the whole text holds one value of T.
template <class T>
Result<T> parse_json(std::string_view text) {
  JsonTextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return Error(r.error());
  return out;
}

// Value reader.
template <class T>
Result<T> decode_json(const Value& v) {
  T out{};
  std::string err;
  if (!Codec<T>::decode(v, out, err)) return Error(std::move(err));
  return out;
}

// Value reader that takes `v` apart: texts are moved out of it rather than
// copied (a large request's documents), and `v` is left unspecified. The
// same result, and on failure the same error, as decode_json.
template <class T>
Result<T> take_json(Value& v) {
  T out{};
  std::string err;
  if (!Codec<T>::decode(v, out, err)) return Error(std::move(err));
  return out;
}

template <class T>
std::string to_json(const T& v) {
  JsonWriter w(false);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_json_pretty(const T& v) {
  JsonWriter w(true);
  Codec<T>::write(w, v);
  return w.take();
}

// Appends T's compact form to a writer in progress (for hand-written results).
template <class T>
void write_json(JsonWriter& w, const T& v) {
  Codec<T>::write(w, v);
}

// Name of an enumeration value ("id_card").
template <DeclaredEnum E>
std::string_view enum_name(E e) {
  return Codec<E>::name(e);
}

}  // namespace tr::model::codec
