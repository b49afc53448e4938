/*
 * Turns plain text into a Json answer through the model's string writer.
 */
#include "commands/command_context.h"

#include "model/json.h"

namespace tr::commands {

Json json_string(std::string_view s) {
  Json j;
  model::append_json_string(j.text, s);
  return j;
}

}  // namespace tr::commands
