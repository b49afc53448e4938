#include "lib/self_test.h"

#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "lib/shell_logic.h"
#include "model/json.h"

// Xlib last: it defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

namespace tr::shell {
namespace {

constexpr char kRestoreProbe[] = "自检 <b>剪贴板</b> text";
constexpr char kShortcutProbe[] = "快捷键 probe";
constexpr char kDropText[] = "自检拖入：澜沧新能源科技股份有限公司";
constexpr int kPollMs = 200;
constexpr int kMaxPolls = 450;
// The large-document measurement: the old page took minutes for a long document.
constexpr int kMaxBenchPolls = 30 * 60 * 1000 / kPollMs;

// Presses `keys` in order and releases them in reverse through the X server,
// as a user would.
bool press_keys(std::initializer_list<KeySym> keys) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk);
  int ev, err, major, minor;
  if (!XTestQueryExtension(x, &ev, &err, &major, &minor)) return false;
  std::vector<KeyCode> codes;
  for (KeySym k : keys) codes.push_back(XKeysymToKeycode(x, k));
  for (KeyCode k : codes) XTestFakeKeyEvent(x, k, True, CurrentTime);
  for (auto k = codes.rbegin(); k != codes.rend(); ++k) XTestFakeKeyEvent(x, *k, False, CurrentTime);
  XFlush(x);
  return true;
}

bool press_default_shortcut() { return press_keys({XK_Alt_L, XK_Shift_L, XK_r}); }

// Records what lies behind the modals: the queue's length and the session
// table's count.
constexpr char kRememberBehind[] =
    "window.__trBehind = document.querySelectorAll('.queue-item').length + ' 份 ' +"
    " document.querySelector('[data-testid=mapping-count]')?.textContent; return window.__trBehind;";
// Returns early, saying what changed, unless the queue and the table are as recorded.
constexpr char kBehindUnchanged[] =
    "const behind = document.querySelectorAll('.queue-item').length + ' 份 ' +"
    " document.querySelector('[data-testid=mapping-count]')?.textContent;"
    "if (behind !== window.__trBehind) return 'behind: ' + window.__trBehind + ' -> ' + behind;";

// The entries of a context menu as text: stock action numbers, "|" for a
// separator.
std::string describe_menu(WebKitContextMenu* menu) {
  std::string out;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (!out.empty()) out += ",";
    if (webkit_context_menu_item_is_separator(item)) {
      out += "|";
      continue;
    }
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT: out += "cut"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY: out += "copy"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE: out += "paste"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: out += "select-all"; break;
      default: out += std::to_string(webkit_context_menu_item_get_stock_action(item));
    }
  }
  return out;
}

// Moves the pointer, presses or releases button 1 through the X server.
void pointer(int x, int y, int button_state) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* d = GDK_DISPLAY_XDISPLAY(gdk);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  if (button_state != 0) XTestFakeButtonEvent(d, 1, button_state > 0 ? True : False, CurrentTime);
  XFlush(d);
}

// A small window that offers one file for dragging, as a file manager would.
GtkWidget* make_drag_source(const std::string& uri) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 120, 120);
  gtk_window_move(GTK_WINDOW(w), 1420, 40);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(w), box);
  static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect_data(
      box, "drag-data-get",
      reinterpret_cast<GCallback>(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer u) {
        const gchar* uris[] = {static_cast<const char*>(u), nullptr};
        gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
      }),
      g_strdup(uri.c_str()), reinterpret_cast<GClosureNotify>(+[](gpointer p, GClosure*) { g_free(p); }),
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(w);
  return w;
}

// The first visible top-level window of `type` other than `except`, or null.
GtkWidget* find_toplevel(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(all);
  return found;
}


// ---- the large-document measurement ----

// What the measurement's plan file (tests/ui/bench/window_plan.mjs) gives: the
// document and the page scripts of the browser measurement.
struct BenchPlan {
  std::string file, name, kind, probe, painted, ready, starts;
  std::string report;  // a page script whose answer is printed with the figures, if any
  bool shots = false;  // pictures of the document at the minimum size, pending and answered
  double lines = 0, bytes = 0;
  int keys = 5;
};

Result<BenchPlan> read_bench_plan(const std::string& path) {
  Result<std::string> text = read_file(path);
  if (!text.ok()) return Error("cannot read the plan " + path + ": " + text.error());
  Result<model::Value> v = model::Value::parse(*text);
  if (!v.ok()) return Error("the plan is not JSON: " + v.error());
  auto str = [&](const char* key) {
    const model::Value* m = v->find(key);
    return m ? m->as_string() : std::string();
  };
  auto num = [&](const char* key) {
    const model::Value* m = v->find(key);
    return m && m->is_number() ? m->number_as_double() : 0.0;
  };
  BenchPlan plan;
  plan.file = str("file");
  plan.name = str("name");
  plan.kind = str("kind");
  plan.probe = str("probe");
  plan.painted = str("painted");
  plan.ready = str("ready");
  plan.starts = str("starts");
  plan.report = str("report");
  const model::Value* shots = v->find("shots");
  plan.shots = shots != nullptr && shots->is_bool() && shots->as_bool();
  plan.lines = num("lines");
  plan.bytes = num("bytes");
  plan.keys = std::clamp(static_cast<int>(num("keys")), 1, 10);
  if (plan.file.empty() || plan.probe.empty() || plan.painted.empty() || plan.ready.empty() || plan.starts.empty()) {
    return Error("the plan lacks the document or a page script");
  }
  return plan;
}

// Milliseconds as the browser measurement prints them.
std::string fmt_ms(double ms) {
  char buf[32];
  if (ms >= 1000) {
    std::snprintf(buf, sizeof buf, "%.2f s", ms / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  }
  return buf;
}

// CPU time and memory of processes, read from /proc.
struct ProcessUsage {
  double cpu_s = 0;   // all threads, user and system
  double main_s = 0;  // the main thread: for a web process, where the page's scripts, style and layout run
  double rss_mb = 0;
  int processes = 0;
};

// The fields after the command name of a /proc stat line: [0] state, [1]
// parent, [11] user time, [12] system time (clock ticks).
std::vector<std::string> stat_fields(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> out;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

std::string proc_comm(const std::filesystem::path& dir) {
  std::ifstream in(dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Adds the process `pid`'s figures to `usage`.
void add_process_usage(long pid, ProcessUsage& usage) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  std::vector<std::string> all = stat_fields(dir / "stat");
  std::vector<std::string> main = stat_fields(dir / "task" / std::to_string(pid) / "stat");
  if (all.size() < 13 || main.size() < 13) return;
  usage.cpu_s += (std::atof(all[11].c_str()) + std::atof(all[12].c_str())) / tick;
  usage.main_s += (std::atof(main[11].c_str()) + std::atof(main[12].c_str())) / tick;
  std::ifstream status(dir / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rss_mb += std::atof(line.c_str() + 6) / 1024;
  }
  ++usage.processes;
}

// This program's web processes (other programs of the same kind may run beside it).
ProcessUsage web_process_usage() {
  std::map<long, long> parent;
  std::vector<long> web;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string n = entry.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> f = stat_fields(entry.path() / "stat");
    if (f.size() < 13) continue;
    const long pid = std::atol(n.c_str());
    parent[pid] = std::atol(f[1].c_str());
    if (proc_comm(entry.path()).rfind("WebKitWebProces", 0) == 0) web.push_back(pid);
  }
  const long self = getpid();
  ProcessUsage usage;
  for (long pid : web) {
    long p = pid;
    for (int depth = 0; depth < 8 && p > 1 && p != self; ++depth) p = parent.count(p) ? parent[p] : 0;
    if (p == self) add_process_usage(pid, usage);
  }
  return usage;
}

ProcessUsage own_usage() {
  ProcessUsage usage;
  add_process_usage(getpid(), usage);
  return usage;
}

// A number member of a parsed page answer, 0 when absent.
double number_in(const model::Value& v, const char* key) {
  const model::Value* m = v.find(key);
  return m && m->is_number() ? m->number_as_double() : 0.0;
}

// The median and the largest of `ms`, as the browser measurement prints them.
std::string median_max(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  return "median " + fmt_ms(ms[ms.size() / 2]) + ", max " + fmt_ms(ms.back());
}

class SelfTest {
 public:
  SelfTest(DesktopShell& shell, const platform::Platform& services, std::string out, const char* bench_plan)
      : shell_(shell), view_(shell.web_view_for_testing()), services_(services), out_(std::move(out)) {
    if (bench_plan == nullptr) {
      define_steps();
      return;
    }
    Result<BenchPlan> plan = read_bench_plan(bench_plan);
    if (!plan.ok()) {
      steps_ = {{"bench-plan", [this, error = plan.error()] {
                   write_results(error);
                   services_.process->exit(3);
                 }}};
      return;
    }
    plan_ = std::move(*plan);
    max_polls_ = kMaxBenchPolls;
    define_bench_steps();
  }

  void start() {
    g_timeout_add(kPollMs, &SelfTest::tick, this);
    if (!plan_.file.empty()) g_timeout_add(10, &SelfTest::loop_probe, this);
  }

 private:
  // One step: `run` starts it and calls done() when it has passed (or keeps
  // the step for the next tick by not calling it).
  struct Step {
    const char* name;
    std::function<void()> run;
  };

  // The measurement's probe of this program's main loop: the longest gap
  // between 10 ms timers since the last reset (new_loop_span), where the
  // shell's own work would hold up the window.
  static gboolean loop_probe(gpointer self) {
    auto* t = static_cast<SelfTest*>(self);
    const gint64 now = g_get_monotonic_time();
    if (t->loop_last_ != 0 && !t->loop_gaps_.empty()) {
      t->loop_gaps_.back() = std::max(t->loop_gaps_.back(), (now - t->loop_last_) / 1000.0);
    }
    t->loop_last_ = now;
    return G_SOURCE_CONTINUE;
  }

  void new_loop_span() {
    loop_gaps_.push_back(0);
    loop_last_ = g_get_monotonic_time();
  }

  static gboolean tick(gpointer self) {
    auto* t = static_cast<SelfTest*>(self);
    if (++t->polls_ > t->max_polls_) {
      t->write_results(std::string("timeout at ") +
                       (t->step_ < t->steps_.size() ? t->steps_[t->step_].name : "cmd_exit_app"));
      t->services_.process->exit(3);
      return G_SOURCE_REMOVE;
    }
    if (t->waiting_) return G_SOURCE_CONTINUE;
    if (t->step_ >= t->steps_.size()) return G_SOURCE_CONTINUE;  // waiting for cmd_exit_app
    t->steps_[t->step_].run();
    return G_SOURCE_CONTINUE;
  }

  void pass(const std::string& line) {
    lines_ += std::string(steps_[step_].name) + ": " + line + "\n";
    ++step_;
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

  // Passes once the quick clipboard sheet is open in `mode` with the
  // clipboard's text (read after the sheet opens) and returns it, read as text.
  void wait_for_quick(const char* mode) {
    quick_body_ = std::string(
                      "const s = document.querySelector('[data-testid=quick-sheet]');"
                      "const t = document.querySelector('[data-testid=quick-input]');"
                      "if (!s || !t || t.value === '' || s.getAttribute('data-mode') !== '") +
                  mode +
                  "') return '';"
                  "return (s.querySelector('b') ? 'markup:' : 'text:') + t.value;";
    page(quick_body_.c_str(), [this](const std::string& text) {
      if (!text.empty() && text != last_quick_) {
        last_quick_ = text;
        pass(text);
      }
    });
  }

  // Starts this program again with the same environment, without the
  // self-test, and records its exit status when it ends.
  void start_second() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar** env = g_environ_unsetenv(g_get_environ(), "TR_SELF_TEST_OUT");
    gchar* argv[] = {exe, nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    const bool started = exe != nullptr && g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                         nullptr, &pid, &error);
    g_strfreev(env);
    g_free(exe);
    if (!started) {
      pass(std::string("not started: ") + (error ? error->message : "no program path"));
      if (error) g_error_free(error);
      return;
    }
    second_pid_ = pid;
    g_child_watch_add(
        pid,
        [](GPid pid, gint status, gpointer self) {
          static_cast<SelfTest*>(self)->second_status_ =
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          g_spawn_close_pid(pid);
        },
        this);
  }

  // Saves what the window shows as "<out>.<name>.png" (the first as "<out>.png").
  void snapshot(const std::string& name) {
    waiting_ = true;
    snapshot_path_ = out_ + (name.empty() ? "" : "." + name) + ".png";
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer self) {
          auto* t = static_cast<SelfTest*>(self);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          bool saved = surface != nullptr &&
                       cairo_surface_write_to_png(surface, t->snapshot_path_.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface) cairo_surface_destroy(surface);
          t->waiting_ = false;
          t->pass(saved ? "saved" : "failed");
        },
        this);
  }

  // Raises the window and gives the page the keyboard focus.
  void focus_page() {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(top));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // Raises the window, focuses the page and presses each chord of `chords`
  // in turn; the step's line.
  std::string press_in_window(std::initializer_list<std::initializer_list<KeySym>> chords) {
    focus_page();
    for (std::initializer_list<KeySym> chord : chords) {
      if (!press_keys(chord)) return "no XTest";
    }
    return "pressed";
  }

  // Whether `ticks` ticks have passed since the last time this answered true.
  bool waited(int ticks) {
    if (++waited_ticks_ < ticks) return false;
    waited_ticks_ = 0;
    return true;
  }

  // Runs `script` in the page and passes when it answers "ok".
  void until_ok(const char* script) {
    page(script, [this](const std::string& text) {
      if (text == "ok") pass("ok");
    });
  }

  void define_steps() {
    steps_ = {
        {"round-trip",
         [this] {
           // The page has mounted its main screen; the backend answers through the channel.
           page("if (!document.querySelector('[data-tour=nav-tabs]')) return '';"
                "const v = await window.__TR_SHELL__.invoke('cmd_get_app_version', {});"
                "return '已连接桌面后端，版本 ' + v;",
                [this](const std::string& text) {
                  if (text.rfind("已连接桌面后端", 0) == 0) pass(text);
                });
         }},
        {"second-start",
         [this] {
           // A second start on this data folder brings this window forward
           // and ends at once with status 0.
           if (second_pid_ == 0) return start_second();
           if (second_status_ >= 0) pass("exit " + std::to_string(second_status_));
         }},
        {"disclaimer-gate",
         [this] {
           // A fresh data folder: the disclaimer blocks the window until accepted.
           until_ok("return document.querySelector('[data-testid=disclaimer-sheet][data-mode=gate]') ? 'ok' : '';");
         }},
        {"snapshot-disclaimer", [this] { snapshot("disclaimer"); }},
        {"gate-keys",
         [this] {
           // From the fresh gate, keys as a hurried user presses them: Tab and
           // Enter or Space reach acceptance, which waits for the box; two
           // Shift+Tab reach the statement. None of them ends the program.
           page("const box = document.querySelector('[data-testid=disclaimer-sheet] input[type=checkbox]');"
                "return box && document.activeElement === box && !box.checked ? 'ready' : '';",
                [this](const std::string& text) {
                  if (text != "ready") return;
                  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
                  gtk_window_present(GTK_WINDOW(top));
                  gtk_widget_grab_focus(GTK_WIDGET(view_));
                  const bool pressed = press_keys({XK_Tab}) && press_keys({XK_Return}) && press_keys({XK_space}) &&
                                       press_keys({XK_Shift_L, XK_Tab}) && press_keys({XK_Shift_L, XK_Tab}) &&
                                       press_keys({XK_Return}) && press_keys({XK_space});
                  pass(pressed ? "pressed" : "no XTest");
                });
         }},
        {"gate-kept",
         [this] {
           if (++gate_ticks_ < 8) return;
           until_ok("const g = document.querySelector('[data-testid=disclaimer-sheet][data-mode=gate]');"
                    "return g && !g.querySelector('input[type=checkbox]').checked &&"
                    " document.activeElement?.classList.contains('disclaimer-body') ? 'ok' : '';");
         }},
        {"gate-wrap-keys",
         [this] {
           // From the statement, the first stop, Shift+Tab goes round to the
           // exit and on to acceptance, unavailable: Enter there does nothing,
           // and nothing behind the gate is reached.
           page(kRememberBehind, [this](const std::string&) {
             pass(press_in_window({{XK_Shift_L, XK_Tab}, {XK_Shift_L, XK_Tab}, {XK_Return}, {XK_space}}));
           });
         }},
        {"gate-wrap-kept",
         [this] {
           if (!waited(8)) return;
           page((std::string(kBehindUnchanged) +
                 "const g = document.querySelector('[data-testid=disclaimer-sheet][data-mode=gate]');"
                 "const a = document.activeElement;"
                 "return !g ? 'gate gone' : g.querySelector('input[type=checkbox]').checked ? 'ticked' :"
                 " !g.contains(a) ? 'focus behind the gate: ' + (a?.textContent || a?.tagName) :"
                 " a.textContent !== '同意并开始使用' ? 'focus on ' + a.textContent : 'ok';")
                    .c_str(),
                [this](const std::string& text) { pass(text); });
         }},
        {"tour",
         [this] {
           // Accepting starts the onboarding tour on its first step.
           until_ok("const g = document.querySelector('[data-testid=disclaimer-sheet][data-mode=gate]');"
                    "if (g) { const box = g.querySelector('input[type=checkbox]'); if (!box.checked) box.click();"
                    " const b = Array.from(g.querySelectorAll('button')).find((e) => e.textContent === '同意并开始使用');"
                    " if (!b.disabled) b.click(); return ''; }"
                    "return document.querySelector('[data-testid=tour-spotlight]') ? 'ok' : '';");
         }},
        {"snapshot-tour", [this] { snapshot("tour"); }},
        {"tour-skipped",
         [this] {
           until_ok("const t = document.querySelector('[data-testid=onboarding-tour]');"
                    "if (t) { Array.from(t.querySelectorAll('button')).find((e) => e.textContent === '跳过引导').click();"
                    " return ''; }"
                    "return 'ok';");
         }},
        {"acl",
         [this] {
           page("return await window.__TR_SHELL__.invoke('plugin:window|set_title', {title: 'x'})"
                ".then(() => 'allowed', (e) => (typeof e) + ': ' + e);",
                [this](const std::string& text) { pass(text); });
         }},
        {"inline-script",
         [this] {
           // The policy header must stop an inline script that carries no listed
           // hash, while the entry document's own theme script has run.
           page("const s = document.createElement('script'); s.textContent = 'window.__trProbe = 1;';"
                "document.head.appendChild(s);"
                "return (window.__trProbe === 1 ? 'ran' : 'blocked') + ' theme=' +"
                " document.documentElement.getAttribute('data-theme');",
                [this](const std::string& text) { pass(text); });
         }},
        {"storage",
         [this] {
           // The page keeps its theme choice in local storage.
           page("try { localStorage.setItem('tr_self_test', 'kept'); const v = localStorage.getItem('tr_self_test');"
                " localStorage.removeItem('tr_self_test'); return v; } catch (e) { return 'error ' + e; }",
                [this](const std::string& text) { pass(text); });
         }},
        {"subframe",
         [this] {
           // A frame of the page gets no channel object, and a message from it
           // without the top frame's token is refused.
           page("const f = document.createElement('iframe'); f.src = '/index.html';"
                "const loaded = new Promise((r) => (f.onload = r)); document.body.appendChild(f); await loaded;"
                "const w = f.contentWindow; const has = '__TR_SHELL__' in w;"
                "const r = await w.webkit.messageHandlers.tr.postMessage(['x', 'cmd_get_app_version', '{}']);"
                "f.remove(); return 'shell=' + has + ' reply=' + r;",
                [this](const std::string& text) { pass(text); });
         }},
        {"navigation",
         [this] {
           page("const before = location.href; location.href = 'https://example.com/';"
                "await new Promise((r) => setTimeout(r, 800));"
                "return location.href === before ? 'refused' : 'navigated to ' + location.href;",
                [this](const std::string& text) { pass(text); });
         }},
        {"tray-restore",
         [this] {
           Status s = services_.clipboard->write_text(kRestoreProbe);
           if (!s.ok()) return pass("clipboard write failed: " + s.error());
           pass(shell_.activate_tray_item_for_testing("tray_quick_restore") ? "activated" : "no such item");
         }},
        {"quick-restore", [this] { wait_for_quick("restore"); }},
        {"quick-reset",
         [this] {
           // An input that holds text is kept when the sheet opens again: empty it and close.
           page("const t = document.querySelector('[data-testid=quick-input]');"
                "t.value = ''; t.dispatchEvent(new Event('input', {bubbles: true}));"
                "await new Promise((r) => setTimeout(r, 50));"
                "document.querySelector('[data-testid=quick-sheet] .sheet-close').click();"
                "await new Promise((r) => setTimeout(r, 50));"
                "return document.querySelector('[data-testid=quick-sheet]') ? 'still open' : 'emptied';",
                [this](const std::string& text) { pass(text); });
         }},
        {"shortcut",
         [this] {
           Status s = services_.clipboard->write_text(kShortcutProbe);
           if (!s.ok()) return pass("clipboard write failed: " + s.error());
           pass(press_default_shortcut() ? "pressed" : "no XTest");
         }},
        {"quick-redact", [this] { wait_for_quick("redact"); }},
        {"quick-close",
         [this] {
           page("document.querySelector('[data-testid=quick-sheet] .sheet-close').click(); return 'closed';",
                [this](const std::string& text) { pass(text); });
         }},
        {"clipboard-write",
         [this] {
           // The page's write-back lands on the system clipboard as plain text.
           page("await window.__TR_SHELL__.invoke('cmd_write_clipboard_text', {text: '写回 probe'}); return 'written';",
                [this](const std::string& text) {
                  Result<std::string> back = services_.clipboard->read_text();
                  pass(text + " " + (back.ok() ? *back : "read failed: " + back.error()));
                });
         }},
        {"clipboard-image",
         [this] {
           // A clipboard that holds only an image has no text for the page.
           GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
           gdk_pixbuf_fill(image, 0x336699ff);
           gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
           g_object_unref(image);
           page("return await window.__TR_SHELL__.invoke('cmd_read_clipboard_text', {})"
                ".then((t) => 'read ' + t, (e) => (typeof e) + ': ' + e);",
                [this](const std::string& text) { pass(text); });
         }},
        {"drag-source",
         [this] {
           drag_file_ = out_ + " dropped.txt";
           std::ofstream(drag_file_) << kDropText;
           gchar* uri = g_filename_to_uri(drag_file_.c_str(), nullptr, nullptr);
           source_ = make_drag_source(uri ? uri : "");
           g_free(uri);
           pass("shown");
         }},
        {"drag",
         [this] {
           // One pointer step per tick: press on the source, travel to the page, release.
           static const int kPath[][3] = {{1480, 100, 0}, {1480, 100, 1}, {1470, 110, 0}, {1400, 200, 0},
                                          {1100, 300, 0}, {700, 400, 0},  {650, 420, 0},  {640, 430, 0},
                                          {640, 430, -1}};
           if (drag_step_ < sizeof kPath / sizeof kPath[0]) {
             pointer(kPath[drag_step_][0], kPath[drag_step_][1], kPath[drag_step_][2]);
             ++drag_step_;
             return;
           }
           pass("released");
         }},
        {"drop",
         [this] {
           // The dropped file is loaded into the redaction queue and redacted.
           drop_body_ = std::string(
                            "const names = Array.from(document.querySelectorAll('.queue-item-name'), (e) => e.title);"
                            "if (!names.includes('") +
                        drop_name() +
                        "')) return '';"
                        "const toks = Array.from(document.querySelectorAll('[data-testid=preview-surface] .tok'),"
                        " (e) => e.textContent);"
                        "return toks.length ? JSON.stringify(toks) : '';";
           page(drop_body_.c_str(), [this](const std::string& text) {
             if (text.empty()) return;
             if (source_ != nullptr) gtk_widget_destroy(source_);
             source_ = nullptr;
             pass(text.find("〔企") != std::string::npos ? "file queued and redacted" : "unexpected " + text);
           });
         }},
        {"confirm",
         [this] {
           // Not waited for: the page stops while its confirm box is open.
           const char* script =
               "window.__trConfirm = 'pending';"
               "setTimeout(() => { window.__trConfirm = window.confirm('自检确认'); }, 0);";
           webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
           pass("asked");
         }},
        {"confirm-box",
         [this] {
           // The page's confirm box is a native question box; OK answers true.
           GtkWidget* box = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
           if (box == nullptr) return;
           gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
           pass("answered");
         }},
        {"confirm-result",
         [this] {
           page("return String(window.__trConfirm);", [this](const std::string& text) {
             if (text != "pending") pass(text);
           });
         }},
        {"open-dialog",
         [this] {
           page("window.__trPicked = 'pending';"
                "window.__TR_SHELL__.invoke('plugin:dialog|open', {options: {multiple: true,"
                " filters: [{name: '办公文档', extensions: ['txt', 'docx']}]}})"
                ".then((v) => { window.__trPicked = JSON.stringify(v); }, (e) => { window.__trPicked = 'error ' + e; });"
                "return 'opened';",
                [this](const std::string& text) { pass(text); });
         }},
        {"open-dialog-box",
         [this] {
           // A cancelled native file dialog answers null.
           GtkWidget* box = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
           if (box == nullptr) return;
           GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(box));
           std::string name = filter && gtk_file_filter_get_name(filter) ? gtk_file_filter_get_name(filter) : "";
           gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
           pass("filter " + name);
         }},
        {"open-dialog-result",
         [this] {
           page("return String(window.__trPicked);", [this](const std::string& text) {
             if (text != "pending") pass(text);
           });
         }},
        {"context-menu",
         [this] {
           // The menu WebKit offers on the page, handed to the window's handler.
           const WebKitContextMenuAction offered[] = {
               WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
               WEBKIT_CONTEXT_MENU_ACTION_STOP,    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
               WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_CUT,
               WEBKIT_CONTEXT_MENU_ACTION_COPY,    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
               WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
               WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
               WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
           WebKitContextMenu* menu = webkit_context_menu_new();
           for (WebKitContextMenuAction a : offered) {
             webkit_context_menu_append(menu, a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                  ? webkit_context_menu_item_new_separator()
                                                  : webkit_context_menu_item_new_from_stock_action(a));
           }
           GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
           event->button.button = 3;
           event->button.window = gtk_widget_get_window(GTK_WIDGET(view_));
           if (event->button.window != nullptr) g_object_ref(event->button.window);
           auto* hit = static_cast<WebKitHitTestResult*>(
               g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, nullptr));
           gboolean handled = FALSE;
           g_signal_emit_by_name(view_, "context-menu", menu, event, hit, &handled);
           pass(describe_menu(menu) + (handled ? " hidden" : " shown"));
           g_object_unref(hit);
           gdk_event_free(event);
           g_object_unref(menu);
         }},
        {"reload-keys",
         [this] {
           // F5 and Ctrl+R on the window: the page stays, with its state.
           page("window.__trKept = 'kept'; return 'marked';", [this](const std::string&) {
             GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
             gtk_window_present(GTK_WINDOW(top));
             gtk_widget_grab_focus(GTK_WIDGET(view_));
             const bool pressed = press_keys({XK_F5}) && press_keys({XK_Control_L, XK_r});
             pass(pressed ? "pressed" : "no XTest");
           });
         }},
        {"reload-kept",
         [this] {
           // Given time to reload, had the keys done so.
           if (++settle_ticks_ < 8) return;
           page("return String(window.__trKept);", [this](const std::string& text) { pass(text); });
         }},
        {"answer-parts",
         [this] {
           // A long answer through the channel's parts road, its parts taken
           // and joined as the page joins them, equals the same answer sent whole.
           page("const lines = Array.from({ length: 6000 }, (_, i) =>"
                " `第${i}行 回访记录，电话 138${String(i).padStart(8, '0')}，客户满意。`).join('\\n');"
                "const req = { docs: [{ id: 'p', name: 'p.txt', content: lines }], whitelist: [], dictRaw: '',"
                " autoDictTerms: [], offlineModelEnabled: false, rules: { orgPerson: true, contact: true,"
                " amount: true, tech: true, sharedMapping: true, placeholderStyle: 'hex', keepAmountUnit: true } };"
                "const whole = await window.__TR_SHELL__.invoke('cmd_redact_batch', { req });"
                "const a = await window.__TR_SHELL__.invokeInParts('cmd_redact_batch', JSON.stringify({ req }));"
                "const root = JSON.parse(await a.take(0));"
                "for (let i = 1; i < a.count; i++) {"
                " const [path, items] = JSON.parse(await a.take(i)); let at = root;"
                " for (const step of path.slice(0, -1)) at = at[step];"
                " if (typeof items === 'string') at[path.at(-1)] += items;"
                " else for (const x of items) (path.length ? at[path.at(-1)] : at).push(x); }"
                "if (a.count < 2) return 'one part';"
                "return JSON.stringify(root) === JSON.stringify(whole) ? 'ok, joined as sent whole' : 'differs';",
                [this](const std::string& text) { pass(text); });
         }},
        {"wide",
         [this] {
           // A large window for the pictures up to the minimum-size step.
           GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
           if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), 1440, 900);
           until_ok("return window.innerWidth >= 1400 ? 'ok' : '';");
         }},
        {"snapshot", [this] { snapshot(""); }},
        {"restore-view",
         [this] {
           // The restore view with its demonstration built from the ticked documents;
           // the first copy's altered marker waits for confirmation.
           until_ok("const tab = Array.from(document.querySelectorAll('[role=tab]'))"
                    ".find((e) => e.textContent.startsWith('批量还原'));"
                    "if (!document.querySelector('.gate-bar')) { tab.click(); return ''; }"
                    "return document.querySelector('[data-testid=restored-surface] .tok-fuzzy') ? 'ok' : '';");
         }},
        {"snapshot-restore", [this] { snapshot("restore"); }},
        {"dark",
         [this] {
           until_ok("const tab = Array.from(document.querySelectorAll('[role=tab]'))"
                    ".find((e) => e.textContent.startsWith('批量脱敏')); tab.click();"
                    "document.documentElement.setAttribute('data-theme', 'dark');"
                    "await new Promise((r) => setTimeout(r, 300)); return 'ok';");
         }},
        {"snapshot-dark", [this] { snapshot("dark"); }},
        {"placeholders",
         [this] {
           // The placeholders as this engine styles them: its ::placeholder rule
           // (its own grey otherwise) gives a colour of 4.5:1 or more against
           // a field's ground in both themes.
           until_ok("const rule = Array.from(document.styleSheets).flatMap((s) => Array.from(s.cssRules))"
                    ".find((r) => r.selectorText === '::placeholder');"
                    "if (!rule) return 'no ::placeholder rule';"
                    "const f = document.createElement('input'); f.className = 'sheet-field';"
                    "const probe = document.createElement('span'); probe.style.color = rule.style.getPropertyValue('color');"
                    "const frame = document.querySelector('.app-frame'); frame.append(f, probe);"
                    "const rgb = (c) => (c.match(/[\\d.]+/g) || []).slice(0, 3).map(Number);"
                    "const lum = (c) => { const [r, g, b] = rgb(c).map((v) => { v /= 255;"
                    " return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });"
                    " return 0.2126 * r + 0.7152 * g + 0.0722 * b; };"
                    "const low = [];"
                    "for (const theme of ['light', 'dark']) {"
                    " document.documentElement.setAttribute('data-theme', theme);"
                    " const fg = getComputedStyle(probe).color; const bg = getComputedStyle(f).backgroundColor;"
                    " const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x); const ratio = (a + 0.05) / (b + 0.05);"
                    " if (ratio < 4.5) low.push(theme + ' ' + fg + ' on ' + bg + ' ' + ratio.toFixed(2)); }"
                    "f.remove(); probe.remove(); return low.length ? low.join('; ') : 'ok';");
         }},
        {"minimum-size",
         [this] {
           // The window at its minimum size.
           GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
           if (GTK_IS_WINDOW(top)) {
             gtk_window_unmaximize(GTK_WINDOW(top));
             gtk_window_resize(GTK_WINDOW(top), 1, 1);
           }
           until_ok("document.documentElement.setAttribute('data-theme', 'light');"
                    "return window.innerWidth <= 1100 ? 'ok' : '';");
         }},
        {"snapshot-minimum", [this] { snapshot("minimum"); }},
        {"inspector-minimum",
         [this] {
           // A token opened in the inspector at the minimum size.
           until_ok("const t = document.querySelector('[data-testid=preview-surface] .tok.source-model')"
                    " || document.querySelector('[data-testid=preview-surface] .tok');"
                    "if (!t) return '';"
                    "if (!document.querySelector('.token-inspector')) {"
                    " t.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); t.click(); return ''; }"
                    "await new Promise((r) => setTimeout(r, 300)); return 'ok';");
         }},
        {"snapshot-inspector-minimum", [this] { snapshot("inspector-minimum"); }},
        {"popover-minimum",
         [this] {
           // The selection popover with its menu open, for a stretch at the end of a line.
           until_ok("const ins = document.querySelector('.inspector-close'); if (ins) { ins.click(); return ''; }"
                    "if (!document.querySelector('.selection-popover')) {"
                    " const s = document.querySelector('[data-testid=preview-surface]');"
                    " const w = document.createTreeWalker(s, NodeFilter.SHOW_TEXT); let pick = null; let at = 0;"
                    " for (let n = w.nextNode(); n && !pick; n = w.nextNode()) {"
                    "  const m = n.parentElement.closest('.tok') ? null : /[^\\s]{4}(?=\\s|$)/.exec(n.data);"
                    "  if (m) { pick = n; at = m.index; } }"
                    " if (!pick) return '';"
                    " const r = document.createRange(); r.setStart(pick, at); r.setEnd(pick, at + 4);"
                    " document.getSelection().removeAllRanges(); document.getSelection().addRange(r);"
                    " s.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); return ''; }"
                    "const more = document.querySelector('.selection-popover .popover-more');"
                    "if (more.getAttribute('aria-expanded') !== 'true') { more.click(); return ''; }"
                    "await new Promise((r) => setTimeout(r, 200)); return 'ok';");
         }},
        {"snapshot-popover-minimum", [this] { snapshot("popover-minimum"); }},
        {"wordlist-view",
         [this] {
           // The word-list view at the minimum size.
           until_ok("if (!document.querySelector('[data-testid=dict-view]')) {"
                    " Array.from(document.querySelectorAll('[role=tab]'))"
                    ".find((e) => e.textContent.startsWith('词库')).click(); return ''; }"
                    "return document.querySelector('.dict-row') ? 'ok' : '';");
         }},
        {"snapshot-wordlist", [this] { snapshot("wordlist"); }},
        {"export-sheet",
         [this] {
           // The export sheet over the redaction view, in the dark theme.
           until_ok("if (!document.querySelector('[data-testid=export-sheet]')) {"
                    " Array.from(document.querySelectorAll('[role=tab]'))"
                    ".find((e) => e.textContent.startsWith('批量脱敏')).click();"
                    " const b = Array.from(document.querySelectorAll('button'))"
                    ".find((e) => e.textContent.startsWith('批量脱敏导出'));"
                    " if (b) b.click(); return ''; }"
                    "document.documentElement.setAttribute('data-theme', 'dark');"
                    "await new Promise((r) => setTimeout(r, 300)); return 'ok';");
         }},
        {"snapshot-export", [this] { snapshot("export-dark"); }},
        {"export-keys",
         [this] {
           // The sheet asks for a key's passphrase, so that its export waits;
           // from the sheet itself two Shift+Tab go round through its last
           // control to the passphrase field, where Enter does nothing.
           page("const s = document.querySelector('[data-testid=export-sheet]');"
                "const box = s.querySelector('.sheet-check input[type=checkbox]');"
                "if (!box.checked) { box.click(); return ''; }"
                "if (!s.querySelector('[data-testid=export-passphrase]')) return '';"
                "s.focus(); return 'ready';",
                [this](const std::string& text) {
                  if (text != "ready") return;
                  page(kRememberBehind, [this](const std::string&) {
                    pass(press_in_window({{XK_Shift_L, XK_Tab}, {XK_Shift_L, XK_Tab}, {XK_Return}}));
                  });
                });
         }},
        {"export-kept",
         [this] {
           if (!waited(8)) return;
           page((std::string(kBehindUnchanged) +
                 "const s = document.querySelector('[data-testid=export-sheet]');"
                 "const a = document.activeElement;"
                 "if (!s) return 'sheet gone';"
                 "if (a !== s.querySelector('[data-testid=export-passphrase]'))"
                 " return 'focus on ' + (a?.textContent || a?.tagName);"
                 "s.querySelector('.sheet-check input[type=checkbox]').click(); return 'ok';")
                    .c_str(),
                [this](const std::string& text) { pass(text); });
         }},
        {"settings-sheet",
         [this] {
           // The preferences sheet on its models tab at the minimum size, light.
           until_ok("if (!document.querySelector('[data-testid=settings-sheet]')) {"
                    " const x = document.querySelector('[data-testid=export-sheet] .sheet-close'); if (x) x.click();"
                    " const b = Array.from(document.querySelectorAll('.titlebar-actions button'))"
                    ".find((e) => e.textContent.trim() === '设置');"
                    " if (b) b.click(); return ''; }"
                    "document.documentElement.setAttribute('data-theme', 'light');"
                    "await new Promise((r) => setTimeout(r, 300));"
                    "return document.querySelector('.model-card') ? 'ok' : '';");
         }},
        {"snapshot-settings", [this] { snapshot("settings"); }},
        {"settings-dark",
         [this] {
           // Its security tab with the update section, dark.
           until_ok("document.documentElement.setAttribute('data-theme', 'dark');"
                    "const t = Array.from(document.querySelectorAll('.settings-tab'))"
                    ".find((e) => e.textContent === '安全与数据'); if (t) t.click();"
                    "await new Promise((r) => setTimeout(r, 300));"
                    "return document.querySelector('[data-testid=update-section]') ? 'ok' : '';");
         }},
        {"snapshot-settings-dark", [this] { snapshot("settings-security-dark"); }},
        {"security-panel",
         [this] {
           // The security panel over the redaction view, at the minimum size, in both themes.
           until_ok("const s = document.querySelector('[data-testid=settings-sheet], [data-testid=export-sheet]');"
                    "if (s) { s.querySelector('.sheet-close').click(); return ''; }"
                    "document.documentElement.setAttribute('data-theme', 'light');"
                    "if (!document.querySelector('[data-testid=security-panel]')) {"
                    " document.querySelector('[data-security-trigger]').click(); return ''; }"
                    "await new Promise((r) => setTimeout(r, 300)); return 'ok';");
         }},
        {"snapshot-security", [this] { snapshot("security"); }},
        {"security-dark",
         [this] {
           until_ok("document.documentElement.setAttribute('data-theme', 'dark');"
                    "await new Promise((r) => setTimeout(r, 300)); return 'ok';");
         }},
        {"snapshot-security-dark", [this] { snapshot("security-dark"); }},
        {"walkthrough",
         [this] {
           // Opened from the panel; stopped on its second stage for a steady picture.
           until_ok("const w = document.querySelector('[data-testid=walkthrough]');"
                    "if (!w) { Array.from(document.querySelectorAll('[data-testid=security-panel] button'))"
                    ".find((e) => e.textContent === '查看 10 秒原理演练').click(); return ''; }"
                    "if (w.getAttribute('data-stage') !== '1') {"
                    " w.querySelectorAll('[role=tab]')[1].click(); return ''; }"
                    "return 'ok';");
         }},
        {"snapshot-walkthrough", [this] { snapshot("walkthrough-dark"); }},
        {"tour-minimum",
         [this] {
           // "引导" replays the tour; its third step in the light theme.
           until_ok("const w = document.querySelector('[data-testid=walkthrough]');"
                    "if (w) { Array.from(w.querySelectorAll('button')).find((e) => e.textContent === '关闭').click();"
                    " return ''; }"
                    "document.documentElement.setAttribute('data-theme', 'light');"
                    "const t = document.querySelector('[data-testid=onboarding-tour]');"
                    "if (!t) { Array.from(document.querySelectorAll('.titlebar button'))"
                    ".find((e) => e.textContent === '引导').click(); return ''; }"
                    "if (!t.getAttribute('aria-label').startsWith('新手引导第 3 步')) {"
                    " Array.from(t.querySelectorAll('button')).find((e) => e.textContent === '下一步').click();"
                    " return ''; }"
                    "await new Promise((r) => setTimeout(r, 400)); return 'ok';");
         }},
        {"snapshot-tour-minimum", [this] { snapshot("tour-minimum"); }},
        {"contact",
         [this] {
           until_ok("const t = document.querySelector('[data-testid=onboarding-tour]');"
                    "if (t) { Array.from(t.querySelectorAll('button')).find((e) => e.textContent === '跳过引导').click();"
                    " return ''; }"
                    "document.documentElement.setAttribute('data-theme', 'dark');"
                    "if (!document.querySelector('[data-testid=contact-sheet]')) {"
                    " Array.from(document.querySelectorAll('.titlebar button'))"
                    ".find((e) => e.textContent === '联系我们').click(); return ''; }"
                    "const imgs = Array.from(document.querySelectorAll('[data-testid=contact-sheet] img'));"
                    "return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0) ? 'ok' : '';");
         }},
        {"snapshot-contact", [this] { snapshot("contact-dark"); }},
        {"exit",
         [this] {
           // The results are written first: cmd_exit_app ends the process with
           // status 0 and the page gets no answer.
           write_results("done");
           page("window.__TR_SHELL__.invoke('cmd_exit_app', {}); return 'sent';",
                [this](const std::string&) { ++step_; });
         }},
    };
  }

  // The page script that waits, as the browser measurement does, for `check`
  // (a function body of `arg`) to hold and a frame to be painted, and answers
  // {since, at} (see painted_after_key) with `extra` members added.
  std::string painted_script(const std::string& check, const std::string& arg, const char* extra = "") const {
    return "const r = await (" + plan_.painted + ")({src: function (arg) {" + check + "}, arg: " +
           model::Value(arg).to_json() + "});" + extra + "return JSON.stringify(r);";
  }

  // Presses the next of the letters typed at the start of the source editor,
  // and records the time to the painted preview; passes after the last.
  void bench_keystroke(std::vector<double>& into) {
    const size_t i = into.size();
    if (i >= static_cast<size_t>(plan_.keys)) return pass("pressed " + std::to_string(i));
    if (!press_keys({static_cast<KeySym>(XK_a + i % 10)})) return pass("no XTest");
    bench_body_ = painted_script(plan_.starts, std::string("abcdefghij").substr(0, i % 10 + 1));
    page(bench_body_.c_str(), [this, &into](const std::string& text) {
      Result<model::Value> r = model::Value::parse(text);
      if (!r.ok()) return pass("unexpected " + text);
      into.push_back(number_in(*r, "since"));
    });
  }

  // Resets the stall probe once `ticks` have passed.
  void bench_reset(int ticks) {
    if (!waited(ticks)) return;
    page("window.__resetStall(); return 'ok';", [this](const std::string& text) {
      new_loop_span();
      pass(text);
    });
  }

  // Passes with the longest stall since the last reset, once `ticks` have passed.
  void bench_stall(int ticks, double& into) {
    if (!waited(ticks)) return;
    page("return JSON.stringify(window.__stall);", [this, &into](const std::string& text) {
      Result<model::Value> r = model::Value::parse(text);
      if (!r.ok()) return pass("unexpected " + text);
      into = std::max(number_in(*r, "gap"), number_in(*r, "task"));
      pass(fmt_ms(into));
    });
  }

  // The measurement of one long document in this window, the steps of the
  // browser measurement (tests/ui/bench/large_documents.mjs) with its page
  // scripts: an empty session; the document added through the open dialog
  // (Ctrl+O, pressed through XTest; the dialog answered as a user would);
  // keystrokes through XTest at the start of the source editor; keystrokes in
  // a small document beside it. The figures go to <out> as the browser
  // measurement prints them.
  void define_bench_steps() {
    steps_ = {
        {"bench-page",
         [this] {
           // The browser measurement's window size, its probe, an empty session.
           GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
           if (GTK_IS_WINDOW(top) && !resized_) gtk_window_resize(GTK_WINDOW(top), 1440, 900);
           resized_ = true;
           bench_body_ = "if (window.innerWidth < 1400 || !document.querySelector('[data-testid=preview-surface] .tok'))"
                         " return '';"
                         "if (!window.__stall) {" + plan_.probe + "}"
                         "Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '阅后即焚')"
                         ".click();"
                         "for (let i = 0; i < 400 && document.querySelectorAll('.queue-item').length; i++)"
                         " await new Promise((r) => setTimeout(r, 50));"
                         "return document.querySelectorAll('.queue-item').length ? '' : 'ok';";
           until_ok(bench_body_.c_str());
         }},
        {"bench-open",
         [this] {
           page("window.__resetStall(); return 'ok';", [this](const std::string&) {
             usage_before_ = web_process_usage();
             own_before_ = own_usage();
             open_at_ = g_get_real_time();
             pass(press_in_window({{XK_Control_L, XK_o}}));
           });
         }},
        {"bench-dialog",
         [this] {
           // The native open dialog: the document chosen, then its OK.
           GtkWidget* box = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
           if (box == nullptr) return;
           GtkFileChooser* chooser = GTK_FILE_CHOOSER(box);
           gchar* chosen = gtk_file_chooser_get_filename(chooser);
           const bool ready = chosen != nullptr && plan_.file == chosen;
           g_free(chosen);
           if (!ready) {
             gtk_file_chooser_select_filename(chooser, plan_.file.c_str());
             return;
           }
           // The stall counts from the OK: the page waits for the dialog meanwhile.
           page("window.__resetStall(); return 'ok';", [this, box](const std::string&) {
             accept_at_ = g_get_real_time();
             new_loop_span();
             gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
             // The window paints nothing for a while once the dialog has gone,
             // whatever the page does: the longest stall is also given from
             // the first frame after the OK.
             webkit_web_view_evaluate_javascript(view_,
                                                 "requestAnimationFrame(() => {"
                                                 " window.__firstFrame = { at: performance.timeOrigin + performance.now(),"
                                                 " gap: window.__stall.gap }; window.__resetStall(); });",
                                                 -1, nullptr, nullptr, nullptr, nullptr, nullptr);
             pass("accepted after " + fmt_ms((accept_at_ - open_at_) / 1000.0));
           });
         }},
        {"bench-add",
         [this] {
           // As the browser measurement: the painted preview, then a second's
           // settling before the stall, the element count and the CPU are read.
           bench_body_ = painted_script(plan_.ready, plan_.name,
                                        "await new Promise((res) => setTimeout(res, 1000));"
                                        "r.afterFirst = window.__stall.gap; r.first = window.__firstFrame?.at;"
                                        "r.gap = Math.max(r.afterFirst, window.__firstFrame?.gap ?? 0);"
                                        "r.task = window.__stall.task;"
                                        "r.longTasks = window.__stall.longTasks;"
                                        "r.nodes = document.getElementsByTagName('*').length;");
           page(bench_body_.c_str(), [this](const std::string& text) {
             const ProcessUsage after = web_process_usage();
             const ProcessUsage own = own_usage();
             Result<model::Value> r = model::Value::parse(text);
             if (!r.ok()) return pass("unexpected " + text);
             const double at = number_in(*r, "at");
             const double gap = number_in(*r, "gap");
             const double task = number_in(*r, "task");
             const model::Value* long_tasks = r->find("longTasks");
             const bool timed = long_tasks != nullptr && long_tasks->is_bool() && long_tasks->as_bool();
             char usage[300];
             std::snprintf(usage, sizeof usage,
                           "CPU for the add: web process %.2f s (its main thread %.2f s), this program %.2f s "
                           "(its main thread %.2f s); web process RSS %.0f MB, ",
                           after.cpu_s - usage_before_.cpu_s, after.main_s - usage_before_.main_s,
                           own.cpu_s - own_before_.cpu_s, own.main_s - own_before_.main_s, after.rss_mb);
             figures_ += "  add -> painted preview " + fmt_ms(at - accept_at_ / 1000.0) + " from the dialog's OK (" +
                         fmt_ms(at - open_at_ / 1000.0) + " from Ctrl+O); longest stall " +
                         fmt_ms(std::max(gap, task)) + " (frame gap " + fmt_ms(gap) + "; first frame " +
                         fmt_ms(number_in(*r, "first") - accept_at_ / 1000.0) +
                         " after the OK, longest frame gap after it " + fmt_ms(number_in(*r, "afterFirst")) +
                         (timed ? ", long task " + fmt_ms(task) : std::string(", no long-task timing in this engine")) +
                         ")\n  " + usage + std::to_string(static_cast<long>(number_in(*r, "nodes"))) + " elements" +
                         (after.processes == 1 ? "" : " (" + std::to_string(after.processes) + " web processes)") +
                         "\n";
             pass(fmt_ms(at - accept_at_ / 1000.0));
           });
         }},
        {"bench-keys-focus",
         [this] {
           // The caret at the start of the source editor.
           focus_page();
           page("const t = document.querySelector('textarea.editor-text'); if (!t) return ''; t.focus(); return 'ok';",
                [this](const std::string& text) {
                  if (text == "ok") pass(press_keys({XK_Control_L, XK_Home}) ? "pressed" : "no XTest");
                });
         }},
        {"bench-keys-settle", [this] { bench_reset(2); }},
        {"bench-keys", [this] { bench_keystroke(keys_); }},
        {"bench-keys-stall", [this] { bench_stall(3, keys_stall_); }},
        {"bench-small",
         [this] {
           // A small document beside the long one, its editor focused once its answer is in.
           focus_page();
           until_ok("if (!window.__trBlankAdded) { window.__trBlankAdded = true;"
                    " Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '+ 空白')"
                    ".click(); return ''; }"
                    "const n = document.querySelector('.queue-item.active .queue-item-name');"
                    "if (!n || !n.textContent.startsWith('剪贴板文本_')) return '';"
                    "document.querySelector('textarea.editor-text').focus();"
                    "return document.querySelector('[data-pending]') ? '' : 'ok';");
         }},
        {"bench-small-settle", [this] { bench_reset(3); }},
        {"bench-small-keys", [this] { bench_keystroke(small_keys_); }},
        {"bench-small-stall", [this] { bench_stall(3, small_stall_); }},
        // With `shots`: the long document at the minimum size, answered and
        // with an answer pending after a keystroke, in both themes.
        {"shots-minimum",
         [this] {
           if (!plan_.shots) return pass("none");
           GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
           if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), 1, 1);
           shot_script_ = "const row = Array.from(document.querySelectorAll('.queue-item'))"
                          ".find((r) => r.querySelector('.queue-item-name')?.textContent === " +
                          model::Value(plan_.name).to_json() +
                          ");"
                          "if (!row) return 'no row';"
                          "if (!row.classList.contains('active')) { row.click(); return ''; }"
                          "return window.innerWidth <= 1070 && !document.querySelector('[data-pending]') ? 'ok' : '';";
           until_ok(shot_script_.c_str());
         }},
        {"shots-light", [this] { shot_theme("light"); }},
        {"shots-answered-light", [this] { plan_.shots ? snapshot("long-light") : pass("none"); }},
        {"shots-key-light", [this] { shot_key(); }},
        {"shots-pending-light", [this] { plan_.shots ? snapshot("long-pending-light") : pass("none"); }},
        {"shots-dark", [this] { shot_theme("dark"); }},
        {"shots-answered-dark", [this] { plan_.shots ? snapshot("long-dark") : pass("none"); }},
        {"shots-key-dark", [this] { shot_key(); }},
        {"shots-pending-dark", [this] { plan_.shots ? snapshot("long-pending-dark") : pass("none"); }},
        {"bench-report",
         [this] {
           if (plan_.report.empty()) return pass("none");
           page(plan_.report.c_str(), [this](const std::string& text) {
             figures_after_ = "  page trace: " + text + "\n";
             pass("ok");
           });
         }},
        {"exit",
         [this] {
           char head[160];
           std::snprintf(head, sizeof head, "%s: %.0f %s, %.1f MB, in this window (WebKitGTK)\n", plan_.name.c_str(),
                         plan_.lines, plan_.kind == "csv" ? "rows" : "lines", plan_.bytes / 1e6);
           lines_ += head + figures_ + "  keystroke -> painted preview (" + std::to_string(plan_.keys) +
                     " keys): " + median_max(keys_) + "; longest stall " + fmt_ms(keys_stall_) +
                     "\n  keystroke in a small document beside it -> painted preview: " + median_max(small_keys_) +
                     "; longest stall " + fmt_ms(small_stall_) + "\n" + figures_after_ +
                     "  longest gap between 10 ms timers of this program's main loop (add, keys, small document):";
           for (double gap : loop_gaps_) lines_ += " " + fmt_ms(gap);
           lines_ += "\n";
           write_results("done");
           page("window.__TR_SHELL__.invoke('cmd_exit_app', {}); return 'sent';",
                [this](const std::string&) { ++step_; });
         }},
    };
  }

  // Sets the theme once no answer is pending.
  void shot_theme(const char* theme) {
    if (!plan_.shots) return pass("none");
    shot_script_ = std::string("if (document.querySelector('[data-pending]')) return '';"
                               "document.documentElement.setAttribute('data-theme', '") +
                   theme + "'); return 'ok';";
    until_ok(shot_script_.c_str());
  }

  // A keystroke at the start of the long document's editor, then passes
  // while its answer is pending.
  void shot_key() {
    if (!plan_.shots) return pass("none");
    if (!shot_pressed_) {
      focus_page();
      page("const t = document.querySelector('textarea.editor-text'); if (!t) return ''; t.focus();"
           "t.setSelectionRange(0, 0); return 'ok';",
           [this](const std::string& text) {
             if (text == "ok") shot_pressed_ = press_keys({XK_x});
           });
      return;
    }
    page("return document.querySelector('.preview-pane [data-pending]') ? 'ok' : '';", [this](const std::string& text) {
      if (text != "ok") return;
      shot_pressed_ = false;
      pass("pending");
    });
  }

  // The dropped file's name as the queue shows it.
  std::string drop_name() const {
    size_t slash = drag_file_.find_last_of('/');
    return slash == std::string::npos ? drag_file_ : drag_file_.substr(slash + 1);
  }

  void write_results(const std::string& last) { std::ofstream(out_) << lines_ << "result: " << last << "\n"; }

  DesktopShell& shell_;
  WebKitWebView* view_;
  platform::Platform services_;
  std::string out_;
  std::string lines_;
  std::vector<Step> steps_;
  std::string quick_body_;
  std::string drop_body_;
  std::string snapshot_path_;
  std::string drag_file_;
  GPid second_pid_ = 0;
  int second_status_ = -1;  // its exit status once it has ended
  GtkWidget* source_ = nullptr;
  size_t drag_step_ = 0;
  int settle_ticks_ = 0;
  int gate_ticks_ = 0;
  int waited_ticks_ = 0;
  int max_polls_ = kMaxPolls;
  // The large-document measurement.
  BenchPlan plan_;
  std::string bench_body_;
  std::string figures_, figures_after_;
  bool resized_ = false;
  bool shot_pressed_ = false;
  std::string shot_script_;
  gint64 open_at_ = 0;    // Ctrl+O pressed (microseconds since the epoch)
  gint64 accept_at_ = 0;  // the open dialog's OK
  ProcessUsage usage_before_, own_before_;
  std::vector<double> keys_, small_keys_;
  std::vector<double> loop_gaps_;  // one for each span of the measurement
  gint64 loop_last_ = 0;
  double keys_stall_ = 0, small_stall_ = 0;
  std::string last_quick_;
  std::function<void(const std::string&)> then_;
  size_t step_ = 0;
  int polls_ = 0;
  bool waiting_ = false;
};

}  // namespace

void start_self_test(DesktopShell& shell, const platform::Platform& services, std::string out_path) {
  const char* bench = std::getenv("TR_SELF_TEST_BENCH");
  // Lives until the process ends.
  auto* test = new SelfTest(shell, services, std::move(out_path), bench != nullptr && *bench != '\0' ? bench : nullptr);
  test->start();
}

}  // namespace tr::shell
