// tredaction-invoke NAME [JSON-ARGUMENTS]
//
// Runs one command through the real dispatcher, as the page would, with the
// data folder under $HOME. Output on stdout, one line each:
//   event NAME PAYLOAD       for every event the command emitted, in order
//   ok ANSWER                the compact JSON answer (exit status 0), or
//   err REFUSAL              the refusal as a JSON string (exit status 1)
// Task commands are waited for. Window, clipboard, shortcut and process calls
// go to a recording fake and are listed on stderr as "call ..." lines.
//
// Environment:
//   TR_INVOKE_CLIPBOARD       text on the fake clipboard before the call
//   TR_INVOKE_FILE_MANAGER    "system" to reveal and open folders for real
//                             (D-Bus FileManager1, else xdg-open); by default
//                             the fake records the request
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "model/json.h"
#include "platform/fake_platform.h"
#include "platform/linux_platform.h"

namespace {

std::mutex g_out_mu;

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s NAME [JSON-ARGUMENTS]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const std::string args = argc == 3 ? argv[2] : "{}";

  tr::platform::FakePlatform fake;
  tr::platform::LinuxKnownFolders folders;
  tr::platform::LinuxFileManager files;
  fake.use_known_folders(&folders);
  if (const char* fm = std::getenv("TR_INVOKE_FILE_MANAGER"); fm != nullptr && std::strcmp(fm, "system") == 0) {
    fake.use_file_manager(&files);
  }
  if (const char* clip = std::getenv("TR_INVOKE_CLIPBOARD")) fake.set_clipboard_text(std::string(clip));
  fake.set_event_listener([](const tr::platform::FakePlatform::Event& e) {
    print_line("event " + e.name + " " + e.payload);
  });

  tr::commands::Dispatcher dispatcher(fake.platform());
  std::mutex reply_mu;
  std::optional<tr::commands::CommandReply> reply;
  dispatcher.invoke(name, args, [&](tr::commands::CommandReply r) {
    std::lock_guard<std::mutex> lock(reply_mu);
    reply = std::move(r);
  });
  dispatcher.wait_for_tasks();

  for (const std::string& call : fake.calls()) std::fprintf(stderr, "call %s\n", call.c_str());
  if (auto text = fake.clipboard_text()) std::fprintf(stderr, "clipboard %s\n", text->c_str());

  std::lock_guard<std::mutex> lock(reply_mu);
  if (!reply) {
    // Only a successful update installation ends without an answer.
    if (auto code = fake.exit_code()) return *code;
    print_line("err \"no answer\"");
    return 1;
  }
  if (reply->ok) {
    print_line("ok " + reply->body);
    return 0;
  }
  std::string quoted;
  tr::model::append_json_string(quoted, reply->body);
  print_line("err " + quoted);
  return 1;
}
