/*
 * Reads a command's arguments out of its JSON payload and refuses those that are missing or of the
 * wrong kind. A reader first finds the member through required or optional, then checks its kind
 * and copies the value out; the path readers add a NUL check on top of the text readers. Errors
 * from these helpers are already framed and are passed on as they are, so the frame is applied
 * once. The reader holds only a view of the command name and a pointer to the payload, so both
 * must outlive it.
 */
#include "commands/args.h"

#include "base/user_file.h"

namespace tr::commands {

std::string ArgReader::frame(std::string_view key, std::string_view inner) const {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command_;
  out += "`: ";
  out += inner;
  return out;
}

// Callers must test for an error first and then for nullptr, which is a success meaning absent.
Result<const model::Value*> ArgReader::optional(std::string_view key) const {
  if (payload_ == nullptr) {
    return Error(frame(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload"));
  }
  const model::Value* v = payload_->find(key);  // nullptr unless an object with that member
  // An explicit null is folded into absence here. The cast gives nullptr the pointer type that the
  // Result holds.
  if (v != nullptr && v->is_null()) return static_cast<const model::Value*>(nullptr);
  return v;
}

Result<const model::Value*> ArgReader::required(std::string_view key) const {
  // With no payload optional() can only fail, so this call borrows its refusal text.
  if (payload_ == nullptr) return optional(key);
  const model::Value* v = payload_->find(key);
  if (v == nullptr) {
    return Error(
        frame(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  // Not nullptr, so callers dereference it unchecked. A JSON null is kept as a value: text()
  // refuses it for its type, not as a missing key.
  return v;
}

std::string ArgReader::expected_sequence(const model::Value& v) {
  return model::invalid_type_message(model::describe_unexpected(v), "a sequence");
}

Result<std::vector<std::string>> ArgReader::decode_texts(std::string_view key, const model::Value& v) const {
  if (!v.is_array()) return Error(frame(key, expected_sequence(v)));
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const model::Value& e : v.as_array()) {
    if (!e.is_string()) {
      // One wrong element refuses the whole list: ["a", 1] fails with a message describing the 1,
      // without its position.
      return Error(frame(key, model::invalid_type_message(model::describe_unexpected(e), "a string")));
    }
    out.push_back(e.as_string());
  }
  return out;
}

Result<std::string> ArgReader::text(std::string_view key) const {
  Result<const model::Value*> v = required(key);
  if (!v.ok()) return Error(v.error());
  if (!(*v)->is_string()) {
    return Error(frame(key, model::invalid_type_message(model::describe_unexpected(**v), "a string")));
  }
  return (*v)->as_string();
}

Status ArgReader::check_path(std::string_view key, std::string_view inner_key, std::string_view path) const {
  Status checked = check_path_text(path);
  if (checked.ok()) return checked;
  // For a member of a record, key "settings" with inner_key "dir" gives the inner text "dir: the
  // path holds a NUL byte"; an empty inner_key leaves out the first part.
  return Error(frame(key, inner_key.empty() ? checked.error() : std::string(inner_key) + ": " + checked.error()));
}

Result<std::string> ArgReader::path(std::string_view key) const {
  Result<std::string> out = text(key);
  // A failed text() skips the check and is returned with its own refusal.
  if (out.ok()) TR_RETURN_IF_ERROR(check_path(key, {}, *out));
  return out;
}

Result<std::vector<std::string>> ArgReader::paths(std::string_view key) const {
  Result<std::vector<std::string>> out = texts(key);
  if (!out.ok()) return out;
  // The first path holding a NUL refuses the whole list.
  for (const std::string& p : *out) TR_RETURN_IF_ERROR(check_path(key, {}, p));
  return out;
}

Result<std::optional<std::string>> ArgReader::optional_file_name(std::string_view key) const {
  Result<std::optional<std::string>> out = optional_text(key);
  // An absent name has nothing to check and stays a success.
  if (out.ok() && out->has_value()) TR_RETURN_IF_ERROR(check_path(key, {}, **out));
  return out;
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  Result<const model::Value*> v = optional(key);
  if (!v.ok()) return Error(v.error());
  // Absent and empty stay distinct: a missing key gives no value, while "" gives a value holding
  // an empty string.
  if (*v == nullptr) return std::optional<std::string>();
  if (!(*v)->is_string()) {
    return Error(frame(key, model::invalid_type_message(model::describe_unexpected(**v), "a string")));
  }
  return std::optional<std::string>((*v)->as_string());
}

Result<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  Result<const model::Value*> v = required(key);
  if (!v.ok()) return Error(v.error());
  return decode_texts(key, **v);
}

Result<std::optional<std::vector<std::string>>> ArgReader::optional_texts(std::string_view key) const {
  Result<const model::Value*> v = optional(key);
  if (!v.ok()) return Error(v.error());
  // Likewise a missing list gives no value, while [] gives an empty vector.
  if (*v == nullptr) return std::optional<std::vector<std::string>>();
  Result<std::vector<std::string>> list = decode_texts(key, **v);
  if (!list.ok()) return Error(list.error());
  return std::optional<std::vector<std::string>>(std::move(list.value()));
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  Result<const model::Value*> v = required(key);
  if (!v.ok()) return Error(v.error());
  // Nothing is converted: a number such as 1 or the text "true" is refused.
  if (!(*v)->is_bool()) {
    return Error(frame(key, model::invalid_type_message(model::describe_unexpected(**v), "a boolean")));
  }
  return (*v)->as_bool();
}

Result<std::optional<model::ComputePreference>> ArgReader::compute_preference(std::string_view key) const {
  Result<const model::Value*> v = optional(key);
  if (!v.ok()) return Error(v.error());
  // Unlike in the other optional readers, the nullptr for an absent or null member goes on to the
  // decoder, which decides what absence means.
  Result<std::optional<model::ComputePreference>> p = model::decode_compute_preference(*v);
  if (!p.ok()) return Error(frame(key, p.error()));
  return p;
}

}  // namespace tr::commands
