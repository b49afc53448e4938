#include "lib/self_test.h"

#include <webkit2/webkit2.h>

#include <fstream>
#include <functional>

#include "lib/shell_logic.h"

namespace tr::shell {
namespace {

constexpr char kClipboardProbe[] = "自检 <b>剪贴板</b> text";
constexpr int kPollMs = 200;
constexpr int kMaxPolls = 300;

class SelfTest {
 public:
  SelfTest(DesktopShell& shell, const platform::Platform& services, std::string out)
      : view_(shell.web_view_for_testing()), services_(services), out_(std::move(out)) {}

  void start() { g_timeout_add(kPollMs, &SelfTest::tick, this); }

 private:
  static gboolean tick(gpointer self) {
    auto* t = static_cast<SelfTest*>(self);
    if (t->waiting_) return G_SOURCE_CONTINUE;
    if (++t->polls_ > kMaxPolls) {
      t->finish(3, "timeout at step " + std::to_string(t->step_));
      return G_SOURCE_REMOVE;
    }
    t->advance();
    return t->done_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  // Runs `body` as an async function in the page; `then` gets its result as text.
  void page(const char* body, std::function<void(const std::string&)> then) {
    waiting_ = true;
    then_ = std::move(then);
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer self) {
          auto* t = static_cast<SelfTest*>(self);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          std::string text;
          if (value != nullptr) {
            gchar* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
            g_object_unref(value);
          } else {
            text = std::string("error: ") + (error ? error->message : "?");
          }
          if (error) g_error_free(error);
          t->waiting_ = false;
          auto then = std::move(t->then_);
          then(text);
        },
        this);
  }

  void advance() {
    switch (step_) {
      case 0:
        page("const e = document.getElementById('bridge-status'); return e ? e.textContent : '';",
             [this](const std::string& text) {
               if (text.rfind("已连接桌面后端", 0) == 0) {
                 lines_ += "round-trip: " + text + "\n";
                 step_ = 1;
               }
             });
        break;
      case 1:
        page("return await window.__TR_SHELL__.invoke('plugin:window|set_title', {title: 'x'})"
             ".then(() => 'allowed', (e) => (typeof e) + ': ' + e);",
             [this](const std::string& text) {
               lines_ += "acl: " + text + "\n";
               step_ = 5;
             });
        break;
      case 5:
        // The policy header must stop an inline script that carries no listed hash,
        // while the entry document's own theme script has run.
        page("const s = document.createElement('script'); s.textContent = 'window.__trProbe = 1;';"
             "document.head.appendChild(s);"
             "return (window.__trProbe === 1 ? 'ran' : 'blocked') + ' theme=' +"
             " document.documentElement.getAttribute('data-theme');",
             [this](const std::string& text) {
               lines_ += "inline-script: " + text + "\n";
               step_ = 2;
             });
        break;
      case 2: {
        Status s = services_.clipboard->write_text(kClipboardProbe);
        lines_ += std::string("clipboard-write: ") + (s.ok() ? "ok" : s.error()) + "\n";
        on_tray_menu_event(services_, "tray_quick_redact");
        step_ = 3;
        break;
      }
      case 3:
        page("const t = document.querySelector('[data-testid=quick-text]');"
             "const a = document.querySelector('[data-testid=quick-action]');"
             "if (!t || !a || a.textContent !== '速脱') return '';"
             "return (t.querySelector('b') ? 'markup:' : 'text:') + t.textContent;",
             [this](const std::string& text) {
               if (text.empty()) return;
               lines_ += "quick-action: " + text + "\n";
               step_ = 4;
             });
        break;
      case 4:
        waiting_ = true;
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer self) {
              auto* t = static_cast<SelfTest*>(self);
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
              std::string png = t->out_ + ".png";
              bool saved = surface != nullptr && cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
              if (surface) cairo_surface_destroy(surface);
              t->lines_ += std::string("snapshot: ") + (saved ? "saved" : "failed") + "\n";
              t->finish(saved ? 0 : 3, "done");
            },
            this);
        break;
    }
  }

  void finish(int status, const std::string& last) {
    done_ = true;
    std::ofstream(out_) << lines_ << "result: " << last << "\n";
    services_.process->exit(status);
  }

  WebKitWebView* view_;
  platform::Platform services_;
  std::string out_;
  std::string lines_;
  std::function<void(const std::string&)> then_;
  int step_ = 0;
  int polls_ = 0;
  bool waiting_ = false;
  bool done_ = false;
};

}  // namespace

void start_self_test(DesktopShell& shell, const platform::Platform& services, std::string out_path) {
  auto* test = new SelfTest(shell, services, std::move(out_path));  // lives until the process ends
  test->start();
}

}  // namespace tr::shell
