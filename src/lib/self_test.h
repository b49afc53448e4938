// A start-up self-test for the smoke test under Xvfb, enabled only by the
// environment variable TR_SELF_TEST_OUT. Step by step, within 90 s: the page
// has mounted its main screen and the backend answers through the command
// channel; a second start of the program on the same data folder ends at once
// with status 0 (it brought this window forward); on the fresh data folder the disclaimer gate shows, keys pressed
// on it (Tab, Shift+Tab, Enter, Space; through XTest) leave it standing, and accepting it starts the onboarding tour, which is skipped; a refused shell command comes back as the access-list text; an
// inline script without a listed hash does not run; local storage keeps a
// value; a frame of the page has no channel and its message is refused;
// navigation elsewhere is refused; the tray's "剪贴板速还" item and the key
// presses of Alt+Shift+R (through XTest) open the page's quick clipboard sheet
// in their mode with the clipboard's text; the page's clipboard write-back
// reaches the system clipboard and an image-only clipboard is refused with the
// clipboard read error; a file dragged (XTest pointer) from a second window
// onto the page is loaded into the redaction queue and redacted; the page's
// confirm box is a native question box whose OK gives true; the native open
// dialog shows the page's filter and a cancel answers null; the page's
// placeholder colour is checked against a field's ground in both themes. It saves
// snapshots of the redaction view ("<out>.png"), the restore view
// ("<out>.restore.png"), the dark theme ("<out>.dark.png") and the window at
// its minimum size ("<out>.minimum.png"), and at that size the security panel
// in both themes, the walkthrough, the replayed tour and the contact sheet;
// before all that, the gate and the tour ("<out>.disclaimer.png",
// "<out>.tour.png"). It writes one line per step to <out>
// and ends the program through cmd_exit_app (status 0); a step that does not
// finish ends it with status 3.
//
// With TR_SELF_TEST_BENCH naming a plan file (written by
// tests/ui/bench/window_plan.mjs), it measures instead how this window copes
// with one long document, within 30 minutes: the steps and page scripts of the
// browser's large-document measurement, keys through XTest and the document
// chosen in the native open dialog, plus the CPU time of the web process and
// of this program from /proc and the longest pause of this program's main
// loop; the figures go to <out>.
#pragma once

#include <string>

#include "lib/desktop_shell.h"
#include "platform/platform.h"

namespace tr::shell {

void start_self_test(DesktopShell& shell, const platform::Platform& services, std::string out_path);

}  // namespace tr::shell
