/*
 * Makes keys and signatures by running the minisign tool in a folder that lives as long as the key
 * object. The constructor leaves the key pair there; signing writes the data to a numbered file,
 * runs the tool with the secret key and reads back the signature file it made.
 */
#include "testsupport/minisign_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/base64.h"
#include "platform/process_launcher.h"

namespace tr::testing {
namespace {

void run_minisign(const std::vector<std::string>& argv) {
  Result<int> code = platform::system_process_launcher().run(argv, std::chrono::seconds(30));
  if (!code.ok() || *code != 0) {
    ADD_FAILURE() << "minisign failed: " << (code.ok() ? std::to_string(*code) : code.error());
    // ADD_FAILURE alone would let the caller go on and read a file the tool did not write.
    std::abort();
  }
}

}  // namespace

MinisignKey::MinisignKey() {
  const std::filesystem::path pub = dir_.path() / "key.pub";
  // -W keeps the tool from asking for a password, which nobody could type in a test run.
  run_minisign({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir_.path() / "key.sec").string()});
  pubkey_base64_ = base64_encode(read_test_file(pub));
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment, bool legacy) const {
  // Shared by all keys and atomic, so calls get files of their own, even from several threads.
  static std::atomic<int> counter{0};
  const std::filesystem::path file = dir_.path() / ("data" + std::to_string(counter++));
  const std::filesystem::path sig = file.string() + ".minisig";
  write_test_file(file, std::string(data));
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  run_minisign(argv);
  return read_test_file(sig);
}

std::string MinisignKey::sign_base64(std::string_view data, std::string_view trusted_comment, bool legacy) const {
  return base64_encode(sign(data, trusted_comment, legacy));
}

}  // namespace tr::testing
