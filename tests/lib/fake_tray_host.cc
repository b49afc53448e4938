// A tray host for the start-up test: owns org.kde.StatusNotifierWatcher on the
// session bus and writes a line for each item that registers with it.
//   tr-fake-tray-host OUT_FILE
// Writes "ready" once it owns the name, "registered {path}" for each item;
// ends when it loses the name or the bus.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Describes the object to GIO, which uses it to check incoming calls and property reads before
// passing them to the handlers below.
constexpr char kInterface[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// Opened in main before the loop starts, so the callbacks can rely on it.
FILE* g_out = nullptr;
GMainLoop* g_loop = nullptr;

// Flushed after each line so that a process watching the file sees it while this one is still
// running. An empty detail leaves out the blank too, giving just "ready".
void write_line(const char* what, const char* detail) {
  std::fprintf(g_out, "%s%s%s\n", what, *detail != '\0' ? " " : "", detail);
  std::fflush(g_out);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* arg = "";
  // Both methods take a single string, so one unpacking serves both. The "&" borrows the string
  // from params; it must not be freed or kept after the call.
  g_variant_get(params, "(&s)", &arg);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) write_line("registered", arg);
  // Host registrations are answered too, though not written down. Without a reply the caller would
  // wait until its call times out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
  // What remains is the item list, reported as empty even after items have registered.
  return g_variant_new_strv(nullptr, 0);
}

// No setter is needed because the properties are declared read-only.
const GDBusInterfaceVTable kTable = {on_call, on_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (g_out = std::fopen(argv[1], "w")) == nullptr) {
    std::fputs("usage: tr-fake-tray-host OUT_FILE\n", stderr);
    return 2;
  }
  g_loop = g_main_loop_new(nullptr, FALSE);
  // The first callback runs once the bus is connected and before the name is requested, so the
  // object is in place by the time clients see the name owned.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kTable, nullptr,
                                          nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the parsed
        // node can be released here.
        g_dbus_node_info_unref(info);
      },
      +[](GDBusConnection*, const gchar*, gpointer) { write_line("ready", ""); },
      +[](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(g_loop); }, nullptr, nullptr);
  // Returns only after the name-lost callback quits the loop, which GIO also calls if the bus
  // cannot be reached.
  g_main_loop_run(g_loop);
  return 0;
}
