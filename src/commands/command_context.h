// What every command body receives, and the form of its answer.
//
// Conventions for command bodies (cmd_*):
//  - Arguments arrive decoded, in the order of the command table.
//  - A body returns Result<Json>: the compact JSON text of its answer, or the
//    user-facing error text, which the page receives unchanged as the
//    refusal. Bodies never throw.
//  - Bodies that need a preference load the settings themselves at that
//    moment (commands/settings_store.h).
//  - Synchronous bodies run one at a time on the thread that delivers the
//    page's calls; task bodies run on runtime threads, alongside them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "updater/update_check.h"

namespace tr::commands {

struct CommandContext {
  platform::Platform platform;
  // The update service's settings and the running version. Empty endpoints
  // make every check fail at its set-up.
  updater::UpdateConfig update;
};

// A success answer: one compact JSON value as text.
struct Json {
  std::string text;
};

inline Json json_null() { return Json{"null"}; }
inline Json json_bool(bool b) { return Json{b ? "true" : "false"}; }
// A JSON string holding `s` (escaped as every writer of the program does).
Json json_string(std::string_view s);

// The refusal of a body whose subsystem is not built yet.
inline constexpr std::string_view kNotAvailableYet = "该功能尚未实现";
inline Result<Json> not_available_yet() { return Error(std::string(kNotAvailableYet)); }

}  // namespace tr::commands
