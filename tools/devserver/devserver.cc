// A test server for the page: serves the program's embedded asset table on
// 127.0.0.1 exactly as the desktop shell does (same lookup, content types and
// Content-Security-Policy header) and carries the page's calls to the real
// command dispatcher over HTTP, with events pushed back as server-sent events.
// The page reaches it through tools/devserver/http_shim.js, which the browser
// tests inject in place of the shell's channel script. A test tool only: it is
// not part of the program.
//
//   tr-devserver [--port N]      prints "listening http://127.0.0.1:PORT"
//                                (port 0, the default: a free port the system picks)
//
// Routes
//   POST /__bridge/invoke?cmd=NAME   body: the JSON argument object
//        -> {"ok":true,"value":...} or {"ok":false,"error":"..."}
//   POST /__bridge/invoke?cmd=NAME with the header X-TR-Parts
//        -> the same failure, or {"ok":true,"parts":N,"answer":0} and the
//           answer's N parts, each on a line of its own
//   GET  /__bridge/events            server-sent events {"event":..,"payload":..}
//   POST /__test/dialog              queue the next open-dialog answer (JSON)
//   POST /__test/emit?event=NAME     send an event with the body as payload
//   POST /__test/quick?action=A      the tray's quick action (redact/restore)
//   POST /__test/clipboard           set the clipboard's text (the body)
//   GET  /__test/calls               the command names invoked so far
//   GET  anything else               the embedded page
// cmd_exit_app ends the server with the code the program would end with.
// The data folder is $HOME/.tredaction as in the program: run it with a
// temporary HOME.
//
// Environment (the update service for the page's update tests; without an
// endpoint every update check fails at its set-up and nothing is fetched):
//   TR_DEVSERVER_UPDATE_ENDPOINT  the release manifest's address (plain http
//                                 allowed: this is a test tool)
//   TR_DEVSERVER_UPDATE_PUBKEY    base64 text of its minisign public-key file
//   TR_DEVSERVER_APP_VERSION      the running version the updater compares with
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_context/app_context.h"
#include "app_context/embedded_assets.h"
#include "app_context/permissions.h"
#include "base/memory.h"
#include "commands/dispatcher.h"
#include "commands/shell_actions.h"
#include "model/json.h"
#include "model/json_parts.h"
#include "platform/fake_platform.h"

namespace {

using tr::commands::CommandReply;

std::string json_string(std::string_view s) {
  std::string out;
  tr::model::append_json_string(out, s);
  return out;
}

std::string reply_json(const CommandReply& r) {
  if (r.ok) return "{\"ok\":true,\"value\":" + (r.body.empty() ? std::string("null") : r.body) + "}";
  return "{\"ok\":false,\"error\":" + json_string(r.body) + "}";
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view type, std::string_view body, std::string_view extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n";
  head += extra;
  head += "\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != key || eq == std::string_view::npos) continue;
    std::string out;
    std::string_view v = pair.substr(eq + 1);
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        out.push_back(static_cast<char>(std::strtol(std::string(v.substr(i + 1, 2)).c_str(), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(v[i] == '+' ? ' ' : v[i]);
      }
    }
    return out;
  }
  return {};
}

// Runs the page's program commands one at a time, in arrival order, as the
// shell's worker thread does.
class SerialQueue {
 public:
  SerialQueue() : thread_([this] { run(); }) {}
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

tr::updater::UpdateConfig update_config_from_env() {
  const char* endpoint = std::getenv("TR_DEVSERVER_UPDATE_ENDPOINT");
  if (endpoint == nullptr) return {};
  tr::updater::UpdateConfig update = tr::app_context::program_update_config();
  update.service.allow_plain_http = true;
  update.service.endpoints = {endpoint};
  if (const char* k = std::getenv("TR_DEVSERVER_UPDATE_PUBKEY")) update.service.pubkey = k;
  if (const char* v = std::getenv("TR_DEVSERVER_APP_VERSION")) update.app_version = v;
  return update;
}

class Server {
 public:
  Server() : dispatcher_(fake_.platform(), update_config_from_env()) {
    auto ctx = tr::app_context::get_app_context();
    if (!ctx.ok()) {
      std::fprintf(stderr, "devserver: %s\n", ctx.error().c_str());
      std::exit(1);
    }
    context_ = std::move(ctx).value();
    fake_.set_event_listener([this](const tr::platform::FakePlatform::Event& e) {
      broadcast("{\"event\":" + json_string(e.name) + ",\"payload\":" + (e.payload.empty() ? "null" : e.payload) + "}");
    });
  }

  void handle(int fd) {
    std::string request;
    char buf[8192];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return close_fd(fd);
      request.append(buf, static_cast<size_t>(n));
      header_end = request.find("\r\n\r\n");
      if (request.size() > (1 << 20)) return close_fd(fd);
    }
    std::string_view head(request.data(), header_end);
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    std::string method(head.substr(0, sp1));
    std::string target(head.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t length = 0;
    bool in_parts = false;
    for (size_t pos = head.find("\r\n"); pos != std::string_view::npos; pos = head.find("\r\n", pos + 2)) {
      std::string_view line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
      if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        length = std::strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
      }
      if (line.size() >= 12 && strncasecmp(line.data(), "x-tr-parts:", 11) == 0) in_parts = true;
    }
    std::string body = request.substr(header_end + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return close_fd(fd);
      body.append(buf, static_cast<size_t>(n));
    }
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    if (size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);

    if (method == "GET" && path == "/__bridge/events") return subscribe(fd);
    if (method == "POST" && path == "/__bridge/invoke") {
      // Parts go as bytes: Chromium's inspector, which the browser tests
      // drive, decodes a text answer of several MB once more in one task.
      respond(fd, 200, in_parts ? "application/octet-stream" : "application/json",
              invoke(query_value(query, "cmd"), body, in_parts));
      // cmd_exit_app ends the server with the program's exit code, as it ends the program.
      if (std::optional<int> code = fake_.exit_code()) {
        close_fd(fd);
        std::fflush(nullptr);
        std::_Exit(*code);
      }
    } else if (method == "POST" && path == "/__test/dialog") {
      std::lock_guard<std::mutex> lock(mu_);
      dialog_answers_.push_back(body.empty() ? "null" : body);
      respond(fd, 200, "text/plain", "ok");
    } else if (method == "POST" && path == "/__test/emit") {
      fake_.platform().events->emit(query_value(query, "event"), body);
      respond(fd, 200, "text/plain", "ok");
    } else if (method == "POST" && path == "/__test/quick") {
      tr::commands::emit_quick_clipboard_action(fake_.platform(), query_value(query, "action"));
      respond(fd, 200, "text/plain", "ok");
    } else if (method == "POST" && path == "/__test/clipboard") {
      fake_.set_clipboard_text(body);
      respond(fd, 200, "text/plain", "ok");
    } else if (method == "GET" && path == "/__test/calls") {
      std::lock_guard<std::mutex> lock(mu_);
      std::string out = "[";
      for (size_t i = 0; i < calls_.size(); ++i) out += (i ? "," : "") + json_string(calls_[i]);
      respond(fd, 200, "application/json", out + "]");
    } else if (method == "GET") {
      serve_page(fd, path);
    } else {
      respond(fd, 405, "text/plain", "method not allowed");
    }
    close_fd(fd);
  }

 private:
  static void close_fd(int fd) { ::close(fd); }

  void serve_page(int fd, const std::string& path) {
    auto served = tr::app_context::serve_page_request(*context_.assets, context_.security.csp, path);
    if (!served.ok()) return respond(fd, 500, "text/plain", served.error());
    std::string extra;
    if (served->csp) extra = "Content-Security-Policy: " + *served->csp + "\r\n";
    respond(fd, 200, served->content_type, served->body, extra);
  }

  // The same gates as the shell: the access list for "plugin:" keys, the
  // dispatcher for the program's commands.
  // `in_parts`: a successful answer goes as the shell's parts road sends it,
  // every part on a line of its own (the page reads them as they arrive).
  std::string invoke(const std::string& cmd, const std::string& args, bool in_parts = false) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(cmd);
    }
    if (cmd.rfind("plugin:", 0) == 0) {
      tr::Status allowed = tr::app_context::check_page_command(context_.access, cmd, "main", true);
      if (!allowed.ok()) return reply_json({false, allowed.error()});
      if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") return reply_json({true, "null"});
      if (cmd == "plugin:dialog|open") {
        std::lock_guard<std::mutex> lock(mu_);
        std::string answer = "null";
        if (!dialog_answers_.empty()) {
          answer = dialog_answers_.front();
          dialog_answers_.pop_front();
        }
        return reply_json({true, answer});
      }
      if (cmd == "plugin:dialog|message") return reply_json({true, "true"});
      return reply_json({false, "Command " + cmd + " not found"});
    }
    auto done = std::make_shared<std::promise<CommandReply>>();
    std::future<CommandReply> answer = done->get_future();
    queue_.post([this, cmd, args, done] {
      dispatcher_.invoke(cmd, args, [done](CommandReply r) { done->set_value(std::move(r)); });
    });
    CommandReply reply = answer.get();
    if (!in_parts || !reply.ok) return reply_json(reply);
    tr::model::PartedAnswer parted = tr::model::parted_answer(
        reply.body.empty() ? std::string_view("null") : std::string_view(reply.body), 0, tr::model::kAnswerPartBytes);
    std::string out = std::move(parted.first);
    for (const std::string& part : parted.rest) {
      out += '\n';
      out += part;
    }
    return out;
  }

  void subscribe(int fd) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\n\r\n: ready\n\n";
    if (!send_all(fd, head)) return close_fd(fd);
    std::lock_guard<std::mutex> lock(mu_);
    subscribers_.push_back(fd);
  }

  void broadcast(const std::string& data) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string frame = "data: " + data + "\n\n";
    std::vector<int> alive;
    for (int fd : subscribers_) {
      if (send_all(fd, frame)) {
        alive.push_back(fd);
      } else {
        close_fd(fd);
      }
    }
    subscribers_.swap(alive);
  }

  tr::platform::FakePlatform fake_;
  tr::commands::Dispatcher dispatcher_;
  tr::app_context::AppContext context_;
  SerialQueue queue_;
  std::mutex mu_;
  std::deque<std::string> dialog_answers_;
  std::vector<std::string> calls_;
  std::vector<int> subscribers_;
};

}  // namespace

int main(int argc, char** argv) {
  tr::keep_freed_memory_for_reuse();
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // The server ends with the process that started it (a test runner that was
  // killed must not leave it listening).
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::perror("devserver: bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto* server = new Server();  // lives until the process is stopped
  std::printf("listening http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([server, fd] { server->handle(fd); }).detach();
  }
}
