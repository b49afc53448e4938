// tredaction-invoke NAME [JSON-ARGUMENTS] [NAME [JSON-ARGUMENTS]]...
//
// Runs commands one after another in one process through the real
// dispatcher, as the page would, with the data folder under $HOME (so that
// state held in memory, such as a found update, carries from one command to
// the next). An argument starting with "cmd_" names a command; the argument
// after it, unless it names a command too, is its JSON argument object
// (default "{}"). Output on stdout, one line each:
//   event NAME PAYLOAD       for every event a command emitted, in order
//   ok ANSWER                the compact JSON answer, or
//   err REFUSAL              the refusal as a JSON string
// The exit status is that of the last command: 0 for ok, 1 for err. Task
// commands are waited for. Window, clipboard, shortcut and process calls
// go to a recording fake and are listed on stderr as "call ..." lines.
//
// Environment:
//   TR_INVOKE_CLIPBOARD       text on the fake clipboard before the call
//   TR_INVOKE_FILE_MANAGER    "system" to reveal and open folders for real
//                             (D-Bus FileManager1, else xdg-open); by default
//                             the fake records the request
//   TR_INVOKE_UPDATE_ENDPOINT the update service's manifest address (plain
//                             http allowed: this is a test tool)
//   TR_INVOKE_UPDATE_PUBKEY   base64 text of its minisign public-key file
//   TR_INVOKE_APP_VERSION     the running version the updater compares with
//   TR_INVOKE_INFERENCE_LIMIT_MS  the time one model run may take, and
//   TR_INVOKE_INFERENCE_GRACE_MS  how long after that it is waited for
//                             (shorter bounds for tests)
// A successful update installation starts the installer and ends the tool
// with the exit status the program would end with (0), printing no answer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_context/app_context.h"
#include "base/memory.h"
#include "commands/dispatcher.h"
#include "commands/redaction_commands.h"
#include "model/json.h"
#include "platform/fake_platform.h"
#include "platform/linux_platform.h"
#include "redactor/onnx_session.h"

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
  tr::commands::prepare_models_at_start();
  tr::keep_freed_memory_for_reuse();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [JSON-ARGUMENTS] [NAME [JSON-ARGUMENTS]]...\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string args = "{}";
    if (i + 1 < argc && std::strncmp(argv[i + 1], "cmd_", 4) != 0) args = argv[++i];
    calls.emplace_back(std::move(name), std::move(args));
  }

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

  tr::updater::UpdateConfig update = tr::app_context::program_update_config();
  update.service.allow_plain_http = true;
  if (const char* e = std::getenv("TR_INVOKE_UPDATE_ENDPOINT")) update.service.endpoints = {e};
  if (const char* k = std::getenv("TR_INVOKE_UPDATE_PUBKEY")) update.service.pubkey = k;
  if (const char* v = std::getenv("TR_INVOKE_APP_VERSION")) update.app_version = v;
  if (const char* ms = std::getenv("TR_INVOKE_INFERENCE_LIMIT_MS")) {
    tr::redactor::set_inference_run_limit(std::chrono::milliseconds(std::atoll(ms)));
  }
  if (const char* ms = std::getenv("TR_INVOKE_INFERENCE_GRACE_MS")) {
    tr::redactor::set_inference_abandon_grace(std::chrono::milliseconds(std::atoll(ms)));
  }

  tr::commands::Dispatcher dispatcher(fake.platform(), std::move(update));
  int status = 0;
  for (const auto& [name, args] : calls) {
    std::mutex reply_mu;
    std::optional<tr::commands::CommandReply> reply;
    dispatcher.invoke(name, args, [&](tr::commands::CommandReply r) {
      std::lock_guard<std::mutex> lock(reply_mu);
      reply = std::move(r);
    });
    dispatcher.wait_for_tasks();

    std::lock_guard<std::mutex> lock(reply_mu);
    if (!reply) {
      // Only a successful update installation ends without an answer: the
      // program would end here.
      if (auto code = fake.exit_code()) {
        status = *code;
        break;
      }
      print_line("err \"no answer\"");
      status = 1;
      continue;
    }
    if (reply->ok) {
      print_line("ok " + reply->body);
      status = 0;
      continue;
    }
    std::string quoted;
    tr::model::append_json_string(quoted, reply->body);
    print_line("err " + quoted);
    status = 1;
  }

  for (const std::string& call : fake.calls()) std::fprintf(stderr, "call %s\n", call.c_str());
  if (auto text = fake.clipboard_text()) std::fprintf(stderr, "clipboard %s\n", text->c_str());
  return status;
}
