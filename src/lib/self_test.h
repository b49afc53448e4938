// A start-up self-test for the smoke test under Xvfb, enabled only by the
// environment variable TR_SELF_TEST_OUT. It waits until the page shows the
// version answered through the command channel, checks that a refused shell
// command comes back as the access-list text and that an inline script without
// a listed hash does not run, puts a text on the clipboard and
// runs the tray's quick redaction, waits until the page shows that text, saves
// a snapshot of the page as "<out>.png", writes one line per step to <out>
// and exits with status 0 (3 when a step does not finish within 60 s).
#pragma once

#include <string>

#include "lib/desktop_shell.h"
#include "platform/platform.h"

namespace tr::shell {

void start_self_test(DesktopShell& shell, const platform::Platform& services, std::string out_path);

}  // namespace tr::shell
