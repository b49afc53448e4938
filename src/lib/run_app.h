#pragma once

namespace tr {

// Starts the desktop program and runs its event loop; returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace tr
