/*
 * Passes the command line to run_app and exits with its result.
 */
#include "lib/run_app.h"

int main(int argc, char** argv) { return tr::run_app(argc, argv); }
