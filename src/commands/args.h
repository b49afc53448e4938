// Decoding of one command's arguments by key and kind.
//
// Each reader returns the decoded value, or the whole refusal text:
//   "invalid args `{key}` for command `{command}`: {inner}"
// where inner is "command {command} missing required key {key}", "command
// {command} expected a value for key {key} but the IPC call used a bytes
// payload", or the decoder's message. A payload that is not an object has no
// members; optional kinds treat null like absence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "model/settings.h"

namespace tr::commands {

class ArgReader {
 public:
  // `payload` null: the call carried raw bytes instead of a JSON value.
  ArgReader(std::string_view command, const model::Value* payload) : command_(command), payload_(payload) {}
  // A payload that take_record may take apart.
  ArgReader(std::string_view command, model::Value* payload)
      : command_(command), payload_(payload), owned_payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  // A file or folder path: text() refused with kNulInPathText when it holds a NUL.
  Result<std::string> path(std::string_view key) const;
  Result<std::vector<std::string>> paths(std::string_view key) const;
  // A name that becomes (part of) a file name: a pack's name or id, a file
  // name to write. A NUL is refused as in path(), with the same text.
  Result<std::string> file_name(std::string_view key) const { return path(key); }
  Result<std::optional<std::string>> optional_file_name(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<model::ComputePreference>> compute_preference(std::string_view key) const;

  // A record, by its value decoder (object or array form).
  template <typename T>
  Result<T> record(std::string_view key, Result<T> (*decode)(const model::Value&)) const {
    Result<const model::Value*> v = required(key);
    if (!v.ok()) return Error(v.error());
    Result<T> out = decode(**v);
    if (!out.ok()) return Error(frame(key, out.error()));
    return out;
  }

  // A record, by a decoder that takes its value apart (codec::take_json):
  // the argument's texts are moved into the record rather than copied, so a
  // key is taken once only. The same result and refusals as record(). On a
  // read-only payload the value is copied first.
  template <typename T>
  Result<T> take_record(std::string_view key, Result<T> (*decode)(model::Value&)) const {
    Result<const model::Value*> v = required(key);
    if (!v.ok()) return Error(v.error());
    model::Value copy;
    // The payload is the caller's own and not const when owned_payload_ is set.
    model::Value* value = owned_payload_ != nullptr ? const_cast<model::Value*>(*v) : &(copy = **v);
    Result<T> out = decode(*value);
    if (!out.ok()) return Error(frame(key, out.error()));
    return out;
  }

  // A JSON array of records, each by `decode`.
  template <typename T>
  Result<std::vector<T>> records(std::string_view key, Result<T> (*decode)(const model::Value&)) const {
    Result<const model::Value*> v = required(key);
    if (!v.ok()) return Error(v.error());
    if (!(*v)->is_array()) return Error(frame(key, expected_sequence(**v)));
    std::vector<T> out;
    out.reserve((*v)->as_array().size());
    for (const model::Value& element : (*v)->as_array()) {
      Result<T> item = decode(element);
      if (!item.ok()) return Error(frame(key, item.error()));
      out.push_back(std::move(item.value()));
    }
    return out;
  }

  // Nothing, or the refusal of `path` (given in `key`, `inner_key` naming
  // the member of a record there) when it holds a NUL.
  Status check_path(std::string_view key, std::string_view inner_key, std::string_view path) const;

  // "invalid args `{key}` for command `{command}`: {inner}".
  std::string frame(std::string_view key, std::string_view inner) const;

 private:
  // The member's value; absent (or bytes payload) is an error.
  Result<const model::Value*> required(std::string_view key) const;
  // The member's value, or nullptr when absent or null.
  Result<const model::Value*> optional(std::string_view key) const;
  static std::string expected_sequence(const model::Value& v);
  Result<std::vector<std::string>> decode_texts(std::string_view key, const model::Value& v) const;

  std::string_view command_;
  const model::Value* payload_;
  model::Value* owned_payload_ = nullptr;
};

}  // namespace tr::commands
