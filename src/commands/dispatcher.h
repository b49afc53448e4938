// The command dispatcher: the page's one entry into the backend.
//
// Conventions
//  - A call is a command name and the JSON text of the page's argument
//    object. Names are matched whole, byte for byte (42 names); an unknown
//    name is refused with "Command {name} not found" without reading the
//    arguments.
//  - Arguments are decoded by key, in the order of the command table; the
//    first that fails refuses the call with
//    "invalid args `{key}` for command `{name}`: {message}" and the body does
//    not run. Argument text that is not JSON counts as a raw-bytes payload.
//  - A success answer is compact JSON text; a refusal is the plain error text
//    (the shell hands it to the page as a JSON string).
//  - 39 commands answer before invoke() returns. cmd_check_for_update,
//    cmd_download_model and cmd_install_ready_update run as tasks on the
//    runtime (commands/runtime.h): they decode their arguments inside the task
//    and answer from a runtime thread when they end (a successful
//    installation never answers).
//
// Thread-safety: invoke() may be called from any thread, but synchronous
// commands expect to run one at a time (the shell delivers them in order on
// one thread). `reply` must be callable from a runtime thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "platform/platform.h"

namespace tr::commands {

struct CommandReply {
  bool ok;           // true: body is the compact JSON answer
  std::string body;  // false: the refusal text (plain, not JSON-quoted)
  // A successful update installation ends the program: nothing is answered.
  bool no_answer = false;
};

class Dispatcher {
 public:
  explicit Dispatcher(platform::Platform platform, updater::UpdateConfig update = {});

  // Runs command `name` with `args_json`, the JSON text of the page's
  // argument object. Synchronous commands call `reply` before returning; the
  // three task commands call it later from a runtime thread.
  void invoke(std::string_view name, std::string_view args_json, std::function<void(CommandReply)> reply);

  // True for the 42 command names.
  static bool is_command(std::string_view name);
  // True for the three task commands.
  static bool is_task_command(std::string_view name);

  // Blocks until every task started so far (and any they start) has ended.
  void wait_for_tasks();

 private:
  CommandContext ctx_;
};

}  // namespace tr::commands
