/*
 * Shows the program's page in a GTK window and connects it to the rest of the program. The page is
 * served from embedded assets under its own scheme, and an injected script posts its calls with a
 * token; on_script_message checks them, then answers shell commands on the main thread and hands
 * the others to the worker. Answers and events come back through post_to_main, because GTK and
 * WebKit are to be used on the main thread. Construct the shell there, set the handler before the
 * page makes calls, and call build before run.
 */
#include "lib/desktop_shell.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_context/embedded_assets.h"
#include "base/atomic_file.h"
#include "base/utf8.h"
#include "app_context/permissions.h"
#include "lib/command_worker.h"
#include "lib/parted_answers.h"
#include "lib/tray_icon_folder.h"
#include "model/json.h"
#include "model/json_parts.h"
#include "platform/linux_platform.h"

// G_CALLBACK for lambdas, whose parameter lists hold commas.
#define TR_CB(...) (reinterpret_cast<GCallback>(__VA_ARGS__))

namespace tr::shell {
namespace {

// Set by DesktopShell's constructor. Until then it equals no running thread's id, so run_on_main
// would post and wait even on the main thread.
std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Makes the idle source run once. The function object is not freed here but by delete_posted,
  // which GLib calls when it drops the source, whether or not it ran.
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `fn` on the main thread and waits for its result.
template <typename T>
T run_on_main(std::function<T()> fn) {
  // On the main thread, posting and then waiting would hang: the loop that should run the task
  // would be the one blocked.
  if (on_main_thread()) return fn();
  // Shared because std::function requires a copyable callable, while a packaged_task can only be
  // moved.
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  post_to_main([task] { (*task)(); });
  // Blocks the calling thread until the main loop has run the task, so the loop must be running.
  // An exception thrown by fn is thrown again here.
  return result.get();
}

std::string json_string(std::string_view s) {
  std::string out;
  model::append_json_string(out, s);
  return out;
}

// The answer's text is written once into a string of its final size: a
// redaction's answer can be tens of megabytes.
std::string reply_text(const PageReply& r) {
  constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
  if (r.ok) {
    // A successful body is JSON already and goes in unescaped, so 3 gives {"ok":true,"value":3}.
    // An empty one becomes null, because a missing value would make the answer unparsable for the
    // page.
    const std::string_view value = r.body.empty() ? std::string_view("null") : std::string_view(r.body);
    std::string out;
    out.reserve(kOk.size() + value.size() + 1);
    out += kOk;
    out += value;
    out += '}';
    return out;
  }
  // The body of a failure is plain text, not JSON, so it is escaped into a string.
  return "{\"ok\":false,\"error\":" + json_string(r.body) + "}";
}

// 122 random bits from the system's cryptographic generator.
std::string random_token() {
  std::string out = random_uuid_v4();
  out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
  return out;
}

// The page side of the channel, injected into the top frame of the program's
// page before its scripts run. Rejections are plain strings.
constexpr char kChannelScript[] = R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tr;
  if (!port) return;
  const token = "%TOKEN%";
  const listeners = new Map();
  let nextId = 1;
  const send = (cmd, argsJson) =>
    port.postMessage([token, String(cmd), String(argsJson)]).then((text) => {
      const r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;
    });
  // The first reply is a head line and the first part; the others are asked
  // for a few ahead of the one the page takes, so that the program hands one
  // over while the page reads the one before.
  const AHEAD = 3;
  const sendInParts = (cmd, argsJson) =>
    port.postMessage([token, String(cmd), String(argsJson), "parts"]).then((text) => {
      const nl = text.indexOf("\n");
      const head = JSON.parse(nl < 0 ? text : text.slice(0, nl));
      if (!head.ok) throw head.error;
      const answer = String(head.answer);
      const asked = [Promise.resolve(text.slice(nl + 1))];
      const ask = (i) => {
        for (let k = asked.length; k <= Math.min(i + AHEAD, head.parts - 1); k++) {
          asked.push(port.postMessage([token, "answer|part", answer, String(k)]));
          asked[k].catch(() => {});
        }
      };
      return {
        count: head.parts,
        take: (i) => {
          ask(i);
          const part = asked[i];
          asked[i] = null;
          return part || Promise.resolve("");
        },
      };
    });
  const call = (cmd, args) => send(cmd, JSON.stringify(args === undefined ? {} : args));
  const shell = {
    invoke: (cmd, args) => call(cmd, args),
    invokeJson: (cmd, argsJson) => send(cmd, argsJson),
    invokeInParts: (cmd, argsJson) => sendInParts(cmd, argsJson),
    listen: (event, handler) => {
      const id = nextId++;
      return call("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(() => {
        listeners.set(id, { event, handler });
        return () => {
          listeners.delete(id);
          return call("plugin:event|unlisten", { event, eventId: id });
        };
      });
    },
  };
  const deliver = (event, payload) => {
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.handler(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__TR_SHELL__", { value: Object.freeze(shell) });
  Object.defineProperty(window, "__TR_SHELL_DELIVER__", { value: deliver });
})();)JS";

// ---- GTK platform services --------------------------------------------------

class GtkClipboardService : public platform::Clipboard {
 public:
  Result<std::string> read_text() override {
    return run_on_main<Result<std::string>>([]() -> Result<std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // GTK runs the main loop while it waits for the clipboard's owner, so other events can be
      // handled before this returns. The text it gives is the caller's to free.
      gchar* text = gtk_clipboard_wait_for_text(cb);
      if (text == nullptr) return Error("the clipboard holds no text");
      std::string out(text);
      g_free(text);
      return out;
    });
  }
  Status write_text(std::string_view text) override {
    std::string copy(text);
    return run_on_main<Status>([copy]() -> Status {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return Error("no clipboard on this display");
      gtk_clipboard_set_text(cb, copy.data(), static_cast<gint>(copy.size()));
      return Status::Ok();
    });
  }
};

class GtkWindowService : public platform::WindowControl {
 public:
  // Takes the address of the window pointer, not the window: the service is built before the
  // window exists, and the pointer goes back to null when the window is destroyed.
  explicit GtkWindowService(GtkWidget** window) : window_(window) {}
  void show_main_window() override {
    GtkWidget** w = window_;
    run_on_main<int>([w] {
      // Read on the main thread, where the pointer is also set and cleared. Before build and after
      // the window has closed there is nothing to show, and the call does nothing.
      if (*w == nullptr) return 0;
      gtk_widget_show(*w);
      gtk_window_deiconify(GTK_WINDOW(*w));
      gtk_window_present(GTK_WINDOW(*w));
      return 0;
    });
  }

 private:
  GtkWidget** window_;
};

class GtkProcessService : public platform::ProcessControl {
 public:
  explicit GtkProcessService(std::atomic<int>* code) : code_(code) {}
  // Posts and returns at once, so the caller keeps running for a while. The code is stored before
  // the loop is told to quit, because DesktopShell::run reads it as soon as gtk_main returns.
  void exit(int code) override {
    std::atomic<int>* target = code_;
    post_to_main([target, code] {
      target->store(code);
      // Calling gtk_main_quit with no loop running is an error in GTK, hence the test of the
      // level.
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

 private:
  std::atomic<int>* code_;
};

// keybinder reports presses only.
class KeybinderShortcuts : public platform::GlobalShortcuts {
 public:
  void unregister_all() override {
    run_on_main<int>([this] {
      // Unbinding comes before the clear, because keybinder holds raw pointers to the handlers
      // that bound_ owns.
      for (auto& [accel, handler] : bound_) keybinder_unbind_all(accel.c_str());
      bound_.clear();
      return 0;
    });
  }
  bool register_shortcut(std::string_view accelerator, std::function<void(bool)> on_key) override {
    // Translated on the calling thread; an accelerator with no keybinder form fails here without
    // involving the main thread.
    std::optional<std::string> accel = to_keybinder_accelerator(accelerator);
    if (!accel) return false;
    return run_on_main<bool>([this, accel = *accel, on_key = std::move(on_key)]() mutable {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel.c_str(), &key, &mods);
      // gtk_accelerator_parse reports text it cannot read by setting the key to 0, and such text
      // is not passed on to keybinder.
      if (key == 0) return false;
      // On the heap so that the address given to keybinder stays the same when ownership moves
      // into the map. If binding fails, the unique_ptr frees it on return.
      auto handler = std::make_unique<std::function<void(bool)>>(std::move(on_key));
      if (!keybinder_bind(accel.c_str(), &KeybinderShortcuts::on_key, handler.get())) return false;
      bound_[accel] = std::move(handler);
      return true;
    });
  }

 private:
  // The handler gets true for a press; with no release reported, it is not called with false.
  static void on_key(const char*, void* data) { (*static_cast<std::function<void(bool)>*>(data))(true); }
  std::map<std::string, std::unique_ptr<std::function<void(bool)>>> bound_;  // main thread only
};

// ---- tray ------------------------------------------------------------------

// The page's context menu keeps its editing entries (cut, copy, paste,
// select all and their kin, spelling, input methods); reload, back, forward,
// stop, opening or downloading links and the inspector go, since leaving or
// reloading the page loses the session's mapping, which lives only there.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // The list names what stays, so an action it does not know, including one added by a later
    // WebKit, is dropped from the menu.
    default:
      return false;
  }
}

// "context-menu": drops every entry but the editing ones, and the separators
// left at the ends or next to each other; no menu at all when nothing is left.
gboolean on_page_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Collected first and removed after the loop, since removing an item would change the list being
  // walked.
  std::vector<WebKitContextMenuItem*> drop;
  bool after_entry = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Takes the menu separator, Copy, separator, Reload, separator, Paste, separator. The first
      // is dropped as nothing precedes it, the second is held back, Reload and the third are
      // dropped, Paste confirms the second, and the last is still held at the end and so dropped.
      // Copy, separator, Paste remain.
      if (!after_entry || pending_separator != nullptr) {
        drop.push_back(item);
      } else {
        pending_separator = item;
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      after_entry = true;
      pending_separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  if (pending_separator != nullptr) drop.push_back(pending_separator);
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  // TRUE tells WebKit not to show the menu; FALSE lets it show what is left.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// "key-press-event" of the window, ahead of the page: reload and history
// keys are swallowed.
gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  // GDK_MOD1_MASK is normally the Alt key. Handlers connected to the window run before GTK passes
  // the key on to the focused web view, so returning TRUE keeps the page from seeing it.
  const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  return is_page_navigation_key(event->keyval, ctrl, alt) ? TRUE : FALSE;
}

// The indicator without the library's status-icon fallback. Where no
// StatusNotifier watcher owns its name on the session bus (a desktop without a
// tray host, Xvfb), the library falls back to a GtkStatusIcon; that fallback's
// loop over the icon theme's search path, run once an icon theme path is set,
// goes on while the entry is NULL and so reads past the end of the array. With
// no fallback the indicator waits on the bus instead: it shows as soon as a
// host appears and goes when the host goes, and meanwhile there is no icon.
struct TrIndicator {
  AppIndicator parent;
};
struct TrIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TrIndicator, tr_indicator, APP_INDICATOR_TYPE)
void tr_indicator_class_init(TrIndicatorClass* klass) {
  // Changes only this subclass's own copy of the class structure; plain AppIndicator objects keep
  // their fallback.
  klass->parent_class.fallback = nullptr;
  klass->parent_class.unfallback = nullptr;
}
void tr_indicator_init(TrIndicator*) {}

constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// Logs one line each time the session bus has no tray host: at the start when
// none runs, and when a running one goes.
void watch_tray_host() {
  // GLib calls the last handler once at the start if the name has no owner, and again each time an
  // owner goes. The returned id is not kept, so the watch lasts as long as the process.
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fputs("tray: no tray host (StatusNotifier watcher) on the session bus; the program runs without a tray "
                   "icon until one appears, and the global shortcut still opens the quick sheet\n",
                   stderr);
      },
      nullptr, nullptr);
}

// Builds the tray in a fixed order: items and separators are gathered in pending_, build_menu
// moves them into the menu, and build_icon attaches that menu to the indicator. A click travels
// from the item's signal through on_activate to the function given to build_icon.
class AppIndicatorTray : public TrayHost {
 public:
  explicit AppIndicatorTray(const std::optional<app_context::WindowIcon>& icon) : icon_(icon) {}
  ~AppIndicatorTray() override {
    for (GtkWidget* w : pending_) g_object_unref(g_object_ref_sink(w));
  }

  Status add_item(std::string_view id, std::string_view label) override {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
    if (item == nullptr) return Error("cannot create tray menu item " + std::string(id));
    // The id is stored with the item and freed with it. It is copied by length, because a
    // string_view need not end in a NUL.
    g_object_set_data_full(G_OBJECT(item), "tr-id", g_strndup(id.data(), id.size()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), this);
    // A new widget has a floating reference; sinking it gives pending_ a real one, which
    // build_menu releases.
    pending_.push_back(g_object_ref_sink(item));
    return Status::Ok();
  }
  Status add_separator() override {
    GtkWidget* item = gtk_separator_menu_item_new();
    if (item == nullptr) return Error("cannot create tray menu separator");
    pending_.push_back(g_object_ref_sink(item));
    return Status::Ok();
  }
  Status build_menu() override {
    menu_ = gtk_menu_new();
    if (menu_ == nullptr) return Error("cannot create tray menu");
    for (GtkWidget* w : pending_) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
      // The menu has taken its own reference by now, so the one held by pending_ can go.
      g_object_unref(w);
    }
    pending_.clear();
    gtk_widget_show_all(menu_);
    return Status::Ok();
  }
  Status build_icon(std::string_view tooltip, std::function<void(std::string_view)> on_menu_event) override {
    on_menu_event_ = std::move(on_menu_event);
    std::string icon_name;
    const std::filesystem::path tmp = g_get_tmp_dir();
    (void)remove_stale_tray_icon_folders(tmp);
    if (icon_) {
      // AppIndicator takes icons by name from a folder: a private one.
      Result<TrayIconFolder> folder = TrayIconFolder::create(tmp, icon_->png);
      // A folder that could not be made is no failure of the tray: the indicator is then created
      // with an empty icon name.
      if (folder.ok()) {
        icon_folder_.emplace(std::move(*folder));
        icon_name = std::string(kTrayIconName);
      }
    }
    watch_tray_host();
    // As app_indicator_new() does, with the category by its nick.
    auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    // The property wants the category's nick as text. The string belongs to the enum class, so the
    // class reference is held until the indicator has been created.
    const char* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)->value_nick;
    indicator_ = APP_INDICATOR(g_object_new(tr_indicator_get_type(), "id", "com.tarnel.redaction", "category", category,
                                            "icon-name", icon_name.c_str(), nullptr));
    g_type_class_unref(categories);
    if (indicator_ == nullptr) return Error("cannot create the tray icon");
    if (icon_folder_) app_indicator_set_icon_theme_path(indicator_, icon_folder_->path().c_str());
    app_indicator_set_title(indicator_, std::string(tooltip).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // A new indicator is passive, which means hidden. It is made active last, once its icon path,
    // title and menu are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return Status::Ok();
  }

  // Removes the icon's folder: the program is ending.
  void release_icon_folder() { icon_folder_.reset(); }

  // Clicks the menu item `id`, as the user would in the tray's menu.
  bool activate(std::string_view id) {
    // Before build_menu there is no menu, and so nothing to click.
    if (menu_ == nullptr) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    bool found = false;
    for (GList* l = children; l != nullptr && !found; l = l->next) {
      const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "tr-id"));
      // Separators carry no id and are passed over. The search ends at the first match.
      if (item_id != nullptr && id == item_id) {
        gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
        found = true;
      }
    }
    // Frees the list only; the items still belong to the menu.
    g_list_free(children);
    return found;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<AppIndicatorTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tr-id"));
    if (id != nullptr && tray->on_menu_event_) tray->on_menu_event_(id);
  }

  // A reference, not a copy: the optional must outlive the tray. In Impl it lives in context,
  // which is declared before tray and so destroyed after it.
  const std::optional<app_context::WindowIcon>& icon_;
  std::vector<GtkWidget*> pending_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::optional<TrayIconFolder> icon_folder_;
  std::function<void(std::string_view)> on_menu_event_;
};

}  // namespace

void post_to_main(std::function<void()> fn) {
  // May be called from any thread. The default priority puts the function ahead of GTK's redraw
  // work, and sources of equal priority run in the order they were added, so answers and events
  // keep their order. The loop owns the heap copy until delete_posted frees it.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), &delete_posted);
}

// ---- the shell ----------------------------------------------------------------

class DesktopShell::Impl {
 public:
  // Sends events to the page from any thread by building a script and posting it to the main
  // thread.
  class EventService : public platform::EventSink {
   public:
    explicit EventService(Impl* impl) : impl_(impl) {}
    // The payload is encoded twice: {"n":1} becomes the literal "{\"n\":1}", which JSON.parse
    // turns back into an object in the page. The test in front of the call skips a page where the
    // channel script has not defined the function. An empty payload arrives as null.
    void emit(std::string_view name, std::string_view payload_json) override {
      // The payload reaches the page as data only: it is parsed from a string
      // literal, never spliced into the script as code.
      std::string script = "window.__TR_SHELL_DELIVER__&&window.__TR_SHELL_DELIVER__(" + json_string(name) +
                           ",JSON.parse(" + json_string(payload_json.empty() ? "null" : payload_json) + "))";
      Impl* impl = impl_;
      post_to_main([impl, script] { impl->run_script(script); });
    }

   private:
    Impl* impl_;
  };

  explicit Impl(app_context::AppContext ctx)
      : context(std::move(ctx)),
        window_service(&window),
        process_service(&exit_code),
        events(this),
        token(random_token()) {}

  ~Impl() {
    // Drops the queued jobs at once. The job that is running is waited for later, when the worker
    // member is destroyed.
    worker.stop();
    if (web_view != nullptr) g_object_unref(web_view);
  }

  // Events go to the program's own page only.
  void run_script(const std::string& script) {
    // Tested when the script is about to run, not when the event was emitted, because the view may
    // have changed in between. An event that comes too early or too late is dropped.
    if (web_view == nullptr || !page_is_ours()) return;
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  bool page_is_ours() const {
    const char* uri = web_view ? webkit_web_view_get_uri(web_view) : nullptr;
    // The slash is part of the comparison; without it, an address whose host merely begins with
    // the same letters would match too.
    return uri != nullptr && g_str_has_prefix(uri, (std::string(kPageOrigin) + "/").c_str());
  }

  // ---- serving the page ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The scheme is registered without regard to the host, so other hosts under it also arrive
    // here and are answered with an error.
    if (!g_str_has_prefix(uri, (std::string(kPageOrigin) + "/").c_str())) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<app_context::ServedAsset> served =
        app_context::serve_page_request(*impl->context.assets, impl->context.security.csp, path ? path : "/");
    if (!served.ok()) {
      // Whichever way a request goes, it has to be finished, with an error or a response, or the
      // page would wait for it.
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    gsize size = served->body.size();
    // g_bytes_new copies the body. WebKit reads the stream after this function has returned, when
    // served no longer exists.
    GBytes* bytes = g_bytes_new(served->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    // The response takes over the headers, which is why they are not released below as the
    // response and the stream are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only the program's own page may be shown; new windows are never opened.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // TRUE means the decision has been made here. A link that asks for a new window is ignored, so
    // the page stays as it is.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the remaining kind, the decision about a response, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The program's first load passes through this test as well, so the start address has to lie
    // under the page's origin.
    if (uri != nullptr && g_str_has_prefix(uri, (std::string(kPageOrigin) + "/").c_str())) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // ---- the command channel ----
  struct PendingReply {
    // Each pointer stands for one reference taken in on_script_message. Copies of the struct do
    // not add references, so exactly one of them may be answered.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };

  static void answer(PendingReply pending, const PageReply& r) { answer_text(pending, reply_text(r)); }

  // For the main thread. Ends the life of pending: after the value is returned, both references
  // are released, so a second call with the same reply would use freed objects.
  static void answer_text(PendingReply pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.js, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.js);
  }

  // The injected script uses the same text when it asks for a further part; the two have to change
  // together.
  static constexpr const char* kTakePart = "answer|part";
  // Made on first use and shared by all messages. Parts are stored and taken in main loop
  // callbacks only, so no lock is used here.
  static PartedAnswers& parted_answers() {
    static PartedAnswers answers;
    return answers;
  }

  // An element that is missing or no string reads as empty text. That is how a message of three
  // elements, without the "parts" mark, comes to mean a whole answer.
  static std::string string_at(JSCValue* array, guint index) {
    JSCValue* v = jsc_value_object_get_property_at_index(array, index);
    std::string out;
    if (v != nullptr && jsc_value_is_string(v)) {
      gchar* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v != nullptr) g_object_unref(v);
    return out;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The answer may come long after this handler returns, so the reply and the script context are
    // both kept alive with a reference of their own.
    PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // The array test comes first because string_at indexes into the value. The address is checked
    // along with the token, so a message from another page is refused even if its token matches.
    if (!jsc_value_is_array(value) || string_at(value, 0) != impl->token || !impl->page_is_ours()) {
      answer(pending, PageReply{false, "message refused"});
      return TRUE;
    }
    std::string cmd = string_at(value, 1);
    if (cmd == kTakePart) {
      // Answered at once on the main thread, without the worker, so the page can fetch parts of
      // one answer while another command is running.
      answer_text(pending, parted_answers().take(string_at(value, 2), string_at(value, 3)));
      return TRUE;
    }
    std::string args = string_at(value, 2);
    const bool in_parts = string_at(value, 3) == "parts";
    // The prefix sends a command down the shell's path: it must pass the access rules and then
    // runs here on the main thread, not through the program's handler.
    if (cmd.rfind("plugin:", 0) == 0) {
      Status allowed = app_context::check_page_command(impl->context.access, cmd, app_context::kMainWindowLabel,
                                                       impl->page_is_ours());
      if (!allowed.ok()) {
        answer(pending, PageReply{false, allowed.error()});
      } else {
        impl->shell_command(cmd, args, pending);
      }
      return TRUE;
    }
    // Copied so that the job has a handler of its own. An empty one queues nothing, and the page
    // gets the same "not found" answer as when the worker is stopping.
    CommandHandler handler = impl->handler;
    // The arguments and the answer are moved along, never copied: either can
    // be large.
    bool queued = handler && impl->worker.post([handler, cmd, args = std::move(args), pending, in_parts] {
      handler(cmd, args, [pending, in_parts](PageReply r) {
        // A failure is sent whole even when parts were asked for. The page's reader treats text
        // without a line break as the head alone and finds ok false in it.
        if (!in_parts || !r.ok) {
          post_to_main([pending, r = std::move(r)] { answer(pending, r); });
          return;
        }
        // Split here, off the main thread, which then hands over one part at a time.
        static std::atomic<uint64_t> next_answer{1};
        const uint64_t id = next_answer++;
        // Shared so that the posted function can be copied without copying the answer's text.
        auto parted = std::make_shared<model::PartedAnswer>(model::parted_answer(
            r.body.empty() ? std::string_view("null") : std::string_view(r.body), id, model::kAnswerPartBytes));
        post_to_main([pending, parted, id] {
          // Stored before the first part is sent, so that the page's next request finds the rest.
          // The id ties the two together.
          parted_answers().keep(id, std::move(parted->rest));
          answer_text(pending, parted->first);
        });
      });
    });
    // Nothing took the job, so the reply is still unanswered and is released here.
    if (!queued) answer(pending, PageReply{false, "Command " + quoted_prefix(cmd) + " not found"});
    return TRUE;
  }

  // The shell's own commands that the page uses: event subscriptions and the
  // dialogs. Other granted ones are not provided on this platform.
  void shell_command(const std::string& cmd, const std::string& args_json, PendingReply pending) {
    // No subscription is recorded: the page's own script keeps the listeners and picks them by
    // event name, while events are sent to the page whether or not anyone listens. The arguments
    // are not parsed for these two.
    if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
      answer(pending, PageReply{true, "null"});
      return;
    }
    Result<model::Value> args = model::Value::parse(args_json);
    if (!args.ok() || !args->is_object()) {
      answer(pending, PageReply{false, "invalid args for command " + quoted_prefix(cmd)});
      return;
    }
    if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") {
      // Missing options stand for an empty object, in which each lookup fails and the dialog keeps
      // its defaults.
      const model::Value* options = args->find("options");
      open_file_dialog(cmd == "plugin:dialog|save", options ? *options : model::Value::object(), pending);
      return;
    }
    if (cmd == "plugin:dialog|message") {
      const model::Value* message = args->find("message");
      const model::Value* title = args->find("title");
      // A title that is absent or no string falls back to the product name, and such a message to
      // empty text. The dialog has an OK button only, so closing it some other way answers false.
      show_message(title && title->is_string() ? title->as_string() : context.product_name,
                   message && message->is_string() ? message->as_string() : "", false,
                   [pending](bool ok) { answer(pending, PageReply{true, ok ? "true" : "false"}); });
      return;
    }
    answer(pending, PageReply{false, "Command " + quoted_prefix(cmd) + " not found"});
  }

  // ---- dialogs ----
  void open_file_dialog(bool save, const model::Value& options, PendingReply pending) {
    // A key that is absent or holds something other than a boolean counts as false.
    auto flag = [&](const char* key) {
      const model::Value* v = options.find(key);
      return v != nullptr && v->is_bool() && v->as_bool();
    };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    const model::Value* title = options.find("title");
    // Saving is tested first, so a request that sets both save and directory gets a save dialog.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title && title->is_string() ? title->as_string().c_str() : nullptr, GTK_WINDOW(window), action, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow several selections in a save dialog, so the flag is withheld there.
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    if (const model::Value* filters = options.find("filters"); filters && filters->is_array()) {
      for (const model::Value& f : filters->as_array()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        const model::Value* name = f.find("name");
        if (name && name->is_string()) gtk_file_filter_set_name(filter, name->as_string().c_str());
        if (const model::Value* exts = f.find("extensions"); exts && exts->is_array()) {
          for (const model::Value& e : exts->as_array()) {
            if (!e.is_string()) continue;
            // Case-insensitive: "*.[dD][oO][cC][xX]".
            std::string pattern = "*.";
            // Only ASCII letters become a pair of cases; other characters stay as they are, so 7z
            // gives *.7[zZ].
            for (char c : e.as_string()) {
              if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += g_ascii_tolower(c);
                pattern += g_ascii_toupper(c);
                pattern += ']';
              } else {
                pattern += c;
              }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
          }
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    if (const model::Value* start = options.find("defaultPath"); start && start->is_string() && !start->as_string().empty()) {
      if (directory) {
        gtk_file_chooser_set_current_folder(chooser, start->as_string().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, start->as_string().c_str());
      }
    }
    // On the heap because the response comes after this function has returned; the handler below
    // deletes it. The flag remembers which shape of answer the page expects.
    auto* state = new std::pair<PendingReply, bool>(pending, multiple);
    g_signal_connect(dialog, "response", TR_CB(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* st = static_cast<std::pair<PendingReply, bool>*>(data);
                       // Stays null when the user cancels.
                       std::string body = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         std::vector<std::string> paths;
                         for (GSList* l = files; l != nullptr; l = l->next) {
                           paths.emplace_back(static_cast<char*>(l->data));
                         }
                         g_slist_free_full(files, g_free);
                         // With multiple set, even one file comes as an array, such as
                         // ["/tmp/a.docx"]; otherwise the page gets the bare string "/tmp/a.docx".
                         if (st->second) {
                           body = "[";
                           for (std::size_t i = 0; i < paths.size(); ++i) {
                             if (i) body += ",";
                             body += json_string(paths[i]);
                           }
                           body += "]";
                         } else if (!paths.empty()) {
                           body = json_string(paths.front());
                         }
                       }
                       answer(st->first, PageReply{true, body});
                       delete st;
                       // Releases the reference obtained when the dialog was created, which has
                       // kept it alive until now.
                       g_object_unref(d);
                     }),
                     state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void show_message(const std::string& title, const std::string& message, bool question,
                    std::function<void(bool)> done) {
    // The text is passed through "%s" so that a percent sign in it is not taken for a format. The
    // call shows the dialog and returns; done runs later, once, from the response.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL,
                                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* cb = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", TR_CB(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* f = static_cast<std::function<void(bool)>*>(data);
                       (*f)(response == GTK_RESPONSE_OK);
                       // The callback frees itself after its single use. Destroying the dialog
                       // sends no further response, so it is not called again.
                       delete f;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     cb);
    gtk_widget_show(dialog);
  }

  // The page's alert and confirm boxes become native message boxes.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE hands the other kinds, such as a prompt, to WebKit's own dialogs.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    // The extra reference keeps the script dialog open after this handler returns, and the page's
    // script stays paused until it is closed below.
    webkit_script_dialog_ref(dialog);
    impl->show_message(impl->context.product_name, webkit_script_dialog_get_message(dialog),
                       type == WEBKIT_SCRIPT_DIALOG_CONFIRM, [dialog, type](bool ok) {
                         // The choice has to be stored before the close, since closing is what
                         // lets the script continue with the result.
                         if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                         webkit_script_dialog_close(dialog);
                         webkit_script_dialog_unref(dialog);
                       });
    return TRUE;
  }

  // ---- drag and drop: files reach the page as the shell's events ----
  void emit_drag(const char* name, const std::vector<std::string>* paths, gint x, gint y) {
    std::string payload = "{";
    // Without paths the key is left out: {"position":{"x":3,"y":4}}. With one file it becomes
    // {"paths":["/tmp/a"],"position":{"x":3,"y":4}}, and with an empty list "paths" is [].
    if (paths != nullptr) {
      payload += "\"paths\":[";
      for (std::size_t i = 0; i < paths->size(); ++i) {
        if (i) payload += ",";
        payload += json_string((*paths)[i]);
      }
      payload += "],";
    }
    payload += "\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}}";
    events.emit(name, payload);
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // A context not seen before means that a drag has just entered. Its file list has to be
    // requested, so the enter event waits for on_drag_data; later motions of the same drag send
    // only positions.
    if (impl->drag_context != ctx) {
      impl->drag_context = ctx;
      impl->drag_dropping = false;
      impl->drag_x = x;
      impl->drag_y = y;
      gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      impl->emit_drag("tr://drag-over", nullptr, x, y);
    }
    // The window was made a drop target with no default behaviour, so each motion must be answered
    // here or the source would see the drop as refused.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // GTK sends a leave before every drop: wait to see whether a drop follows.
    post_to_main([impl, ctx] {
      // A drop that followed has either set drag_dropping or, once its data arrived, cleared
      // drag_context, so no leave event is sent in either case. ctx is only compared here, since
      // it may no longer exist.
      if (impl->drag_context == ctx && !impl->drag_dropping) {
        impl->drag_context = nullptr;
        impl->emit_drag("tr://drag-leave", nullptr, 0, 0);
      }
    });
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->drag_context = ctx;
    // Tells on_drag_data that the data it gets next belongs to the drop, not to the enter. The
    // list is requested again, and the position saved for that callback.
    impl->drag_dropping = true;
    impl->drag_x = x;
    impl->drag_y = y;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::vector<std::string> paths;
    // Null when the data holds no URI list; the loop and g_strfreev both accept that, and the
    // event goes out with an empty list.
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      if (file != nullptr) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    if (impl->drag_dropping) {
      impl->emit_drag("tr://drag-drop", &paths, impl->drag_x, impl->drag_y);
      impl->drag_dropping = false;
      impl->drag_context = nullptr;
      // Ends the drag for the source: TRUE reports success, and FALSE says that the original files
      // are not to be deleted.
      gtk_drag_finish(ctx, TRUE, FALSE, time);
    } else {
      impl->emit_drag("tr://drag-enter", &paths, impl->drag_x, impl->drag_y);
    }
  }

  Status build_window() {
    const app_context::WindowConfig* cfg = context.window(app_context::kMainWindowLabel);
    // Checked before anything is created, since the scheme handler uses the assets without testing
    // the pointer.
    if (cfg == nullptr || context.assets == nullptr) return Error("application context has no window \"main\"");

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, kPageScheme, &Impl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = kChannelScript;
    // The 7 is the length of the placeholder, which occurs once in the script. The token goes in
    // before the script is handed to WebKit, because the page's messages are compared with it.
    script.replace(script.find("%TOKEN%"), 7, token);
    // Limits the script, and with it the token, to pages under this address.
    const gchar* allow[] = {"tredaction://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Connected before the handler is registered, so that no message can arrive while nobody is
    // listening.
    g_signal_connect(content, "script-message-with-reply-received::tr", G_CALLBACK(&Impl::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tr", nullptr);

    // Sinking the floating reference gives this object its own, so web_view remains valid after
    // the window is destroyed, until ~Impl releases it.
    web_view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr)));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(web_view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), this);
    g_signal_connect(web_view, "context-menu", G_CALLBACK(&on_page_context_menu), nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), cfg->title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(cfg->width), static_cast<gint>(cfg->height));
    gtk_window_set_resizable(GTK_WINDOW(window), cfg->resizable);
    // The minimum size is set on the view; the window cannot be made smaller than its child
    // allows.
    gtk_widget_set_size_request(GTK_WIDGET(web_view), static_cast<gint>(cfg->min_width),
                                static_cast<gint>(cfg->min_height));
    if (context.default_window_icon) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      const auto& png = context.default_window_icon->png;
      // An icon that cannot be decoded is skipped and the window opens without it. The pixbuf
      // belongs to the loader, so it is handed to the window before the loader is released.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
      }
      g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    g_signal_connect(window, "key-press-event", G_CALLBACK(&on_window_key_press), nullptr);
    // Closing the window ends the program; no handler of our own keeps it.
    g_signal_connect(window, "destroy", TR_CB(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       // Cleared first, so that show_main_window finds null and does not touch a
                       // destroyed widget.
                       impl->window = nullptr;
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);

    if (cfg->file_drop) {
      // The window, not the web view, takes file drops.
      gtk_drag_dest_unset(GTK_WIDGET(web_view));
      static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
      // The zero means no automatic behaviour from GTK: the four handlers below request the data,
      // answer motions and finish the drop themselves.
      gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), kUriList, 1, GDK_ACTION_COPY);
      g_signal_connect(window, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), this);
      g_signal_connect(window, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), this);
      g_signal_connect(window, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), this);
      g_signal_connect(window, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), this);
    }

    std::string start = std::string(kPageOrigin) + "/" + cfg->page;
    webkit_web_view_load_uri(web_view, start.c_str());
    if (cfg->visible) gtk_widget_show_all(window);
    return Status::Ok();
  }

  app_context::AppContext context;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::atomic<int> exit_code{0};

  GtkClipboardService clipboard;
  GtkWindowService window_service;
  GtkProcessService process_service;
  KeybinderShortcuts shortcuts;
  EventService events;
  platform::LinuxFileManager files;
  platform::LinuxKnownFolders folders;

  const std::string token;
  CommandHandler handler;
  // Declared after the handler and the platform services and so destroyed before them: the running
  // job is joined while they still exist.
  CommandWorker worker;

  std::unique_ptr<AppIndicatorTray> tray;
  // Identifies the current drag by comparison; no reference is held, so it must not be used to
  // reach the context.
  GdkDragContext* drag_context = nullptr;
  bool drag_dropping = false;
  gint drag_x = 0, drag_y = 0;
};

DesktopShell::DesktopShell(app_context::AppContext context) {
  // Has to precede every use of run_on_main, which compares against it. GTK must already be
  // initialised at this point, as nothing here does so and keybinder needs it.
  g_main_thread = std::this_thread::get_id();
  keybinder_init();
  keybinder_set_use_cooked_accelerators(FALSE);
  impl_ = std::make_unique<Impl>(std::move(context));
}

DesktopShell::~DesktopShell() = default;

// The pointers lead into impl_ and are valid only as long as the shell. They can be taken before
// build, because the window is looked up at each call.
platform::Platform DesktopShell::platform() {
  return platform::Platform{&impl_->events,         &impl_->clipboard, &impl_->files, &impl_->folders,
                            &impl_->window_service, &impl_->process_service, &impl_->shortcuts};
}

// Read on the main thread for each message without a lock, so it should be set there, before the
// page makes calls.
void DesktopShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

Status DesktopShell::build(const std::function<Status(TrayHost&)>& setup) {
  // The window comes first; if it fails, no tray is made and setup is not called. An error from
  // setup is passed on as it is.
  TR_RETURN_IF_ERROR(impl_->build_window());
  impl_->tray = std::make_unique<AppIndicatorTray>(impl_->context.default_window_icon);
  return setup(*impl_->tray);
}

int DesktopShell::run() {
  // Returns when the window is destroyed or the process service's exit is called. In the first
  // case the code is still 0 unless exit had set another.
  gtk_main();
  // The tray's icon folder goes now: a program that ends with commands still
  // running leaves without destructors (see run_app).
  if (impl_->tray != nullptr) impl_->tray->release_icon_folder();
  // Text the program put on the clipboard outlives it where a clipboard
  // manager runs (returns at once where none does).
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  return impl_->exit_code.load();
}

bool DesktopShell::activate_tray_item_for_testing(std::string_view id) {
  // False before build and for an id that no item has. A match runs the same handler as a real
  // click, before this returns.
  return impl_->tray != nullptr && impl_->tray->activate(id);
}

// Counts jobs still waiting as well as the one running.
bool DesktopShell::commands_running() const { return impl_->worker.busy(); }

// Null before build; the shell keeps ownership.
WebKitWebView* DesktopShell::web_view_for_testing() { return impl_->web_view; }

}  // namespace tr::shell
