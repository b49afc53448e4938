// Runs build/tredaction-invoke as a separate process on a fresh $HOME, the way
// the black-box tests of the commands use it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace tr::testing {

struct InvokeOutcome {
  int status = -1;   // the exit status, -1 when the process did not exit normally
  std::string out;   // standard output: "event ..." lines, then "ok ..." or "err ..."
  std::string err;   // standard error
};

class InvokeFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs tredaction-invoke with `args` (the command name and its JSON
  // arguments) and $HOME set to home(); `extra_env` adds NAME=VALUE entries.
  InvokeOutcome run_invoke(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});

  std::filesystem::path home() const { return dir_.path() / "home"; }
  // A program (absolute path, then its arguments) that run_invoke starts
  // instead, with the tool's command line appended, such as a tracer.
  std::vector<std::string> wrapper_;
  std::filesystem::path data() const { return home() / ".tredaction"; }

  TempDir dir_;
};

}  // namespace tr::testing
