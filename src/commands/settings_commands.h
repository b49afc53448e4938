// cmd_get_settings and cmd_save_settings.
#pragma once

#include "commands/command_context.h"
#include "model/settings.h"

namespace tr::commands {

// Answer: AppSettings (the defaults when the file is missing). A file that
// cannot be read or parsed is the refusal; there is no fallback here.
Result<Json> cmd_get_settings(CommandContext& ctx);

// Stores the page's record and applies it: strict offline mode cancels the
// model downloads and blocks updates (before the write, not undone when it
// fails); after a successful write a changed compute preference clears the
// inference sessions and a changed shortcut switch or text registers the
// shortcut again. Answer: null; refusal: the store's error text.
Result<Json> cmd_save_settings(CommandContext& ctx, model::AppSettings settings);

}  // namespace tr::commands
