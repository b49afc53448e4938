// Result<T>: a value or a user-facing error text. Status: success or an error text.
//
// Every function that can fail returns one of these; nothing throws across a
// module boundary. The error text is what the user eventually sees, so it is
// written in the language of the message table that produced it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tr {

// Tag used to construct an error: `return Error("读取文件失败: ...");`
struct Error {
  std::string message;
  explicit Error(std::string m) : message(std::move(m)) {}
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e.message)) {}  // NOLINT: implicit by design
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.message)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok()
  const std::string& error() const { assert(!ok()); return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(Error(error())); }

 private:
  std::variant<T, std::string> v_;
};

}  // namespace tr

// Propagates a failed Status or Result from the enclosing function.
#define TR_RETURN_IF_ERROR(expr)                         \
  do {                                                   \
    auto tr_status_ = (expr);                            \
    if (!tr_status_.ok()) return ::tr::Error(tr_status_.error()); \
  } while (0)
