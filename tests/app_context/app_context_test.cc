/*
 * Tests how page requests are answered from the embedded asset table, how the content security
 * policy gains its script hashes, which page commands the access list lets through, and the fixed
 * application configuration. Lookup rules and damaged data are tried on small tables compressed in
 * the test, while the generated table of the real page is checked against hashes recomputed here
 * with OpenSSL. Many expectations are exact counts or texts, so a deliberate change to a manifest,
 * the policy or the window settings has to be repeated here.
 */
#include "app_context/app_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "app_context/embedded_assets.h"
#include "app_context/permissions.h"

namespace tr::app_context {
namespace {

std::string base64(const unsigned char* data, int n) {
  // Base64 takes four characters for each started group of three bytes, and EVP_EncodeBlock also
  // writes a closing NUL. For a 32-byte digest that is 4 * 11 + 1 = 45 bytes, of which the resize
  // keeps 44.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(len);
  return out;
}

// Builds a policy hash source: the base64 of the raw SHA-256 digest, with the single quotes that
// the policy syntax requires around it. Computing it here keeps the expected value independent of
// the table under test.
std::string csp_source_of(const std::string& text) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, 32) + "'";
}

std::vector<unsigned char> compress(const std::string& s) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // `n` goes in as the buffer's capacity and comes back as the compressed length, to which the
  // vector is then cut.
  size_t n = out.size();
  // An ASSERT macro would not compile here, since it returns without a value from a function that
  // must return one.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// A small table made in the test: lets the lookup order and damaged entries
// be checked without depending on the page's file names.
class SmallTable {
 public:
  // Takes effect at the next build(), which compresses all bodies anew.
  void add(std::string key, std::string body, std::string script_hash = "") {
    keys_.push_back(std::move(key));
    bodies_.push_back(std::move(body));
    hashes_.push_back(std::move(script_hash));
  }
  EmbeddedAssets build(std::string global_hash = "'sha256-G'") {
    packed_.clear();
    entries_.clear();
    for (const std::string& b : bodies_) packed_.push_back(compress(b));
    for (size_t i = 0; i < keys_.size(); ++i) {
      // The entry keeps a pointer into packed_, so this object must outlive the table it built,
      // and calling build() again invalidates the earlier table's data.
      entries_.push_back(EmbeddedAsset{keys_[i], packed_[i].data(), packed_[i].size(), bodies_[i].size(), hashes_[i]});
    }
    // Only the entries are sorted by key; packed_ stays in the order of the add() calls.
    std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.key < b.key; });
    global_ = std::move(global_hash);
    return EmbeddedAssets{entries_, global_};
  }
  // The compressed bytes of the i-th added asset, open to change after build(), so a test can
  // damage an entry that lookups still find.
  std::vector<unsigned char>& packed(size_t i) { return packed_[i]; }

 private:
  std::vector<std::string> keys_, bodies_, hashes_;
  std::vector<std::vector<unsigned char>> packed_;
  std::vector<EmbeddedAsset> entries_;
  std::string global_;
};

TEST(ServePageRequest, LookupOrderOnASmallTable) {
  SmallTable t;
  t.add("/index.html", "<p>entry</p>", "'sha256-I'");
  t.add("/guide.html", "<p>guide</p>");
  t.add("/docs/index.html", "<p>docs</p>");
  t.add("/assets/app.js", "let a = 1;");
  t.add("/assets/a b.css", "p{}");
  t.add("/assets/logo.png", std::string("\x89PNG\r\n\x1a\n....", 12));
  // The body starts with the JPEG signature under a .png name, so an answer based on the extension
  // alone would fail the image/jpeg row below.
  t.add("/assets/photo.png", std::string("\xff\xd8\xff\xe0....", 8));
  t.add("/assets/blob.bin", "xyz");
  EmbeddedAssets assets = t.build();

  // Each row gives a requested path, the key expected to answer it and the content type. "/guide"
  // finds its page by adding ".html", "/docs/" by adding "index.html", and "/assets/app.js/" by
  // dropping the slash. "/settings" matches nothing and gets the entry document, and so does
  // "%zz", which is no valid percent escape.
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/guide", "/guide.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets/a%20b.css", "/assets/a b.css", "text/css"},
      {"/assets/logo.png", "/assets/logo.png", "image/png"},
      {"/assets/photo.png", "/assets/photo.png", "image/jpeg"},  // the signature decides
      {"/assets/blob.bin", "/assets/blob.bin", "application/octet-stream"},
      {"/assets/%zz", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<ServedAsset> served = serve_page_request(assets, kContentSecurityPolicy, c.path);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->content_type, c.type);
    // Only HTML answers carry a policy, so scripts, styles and images must come without one.
    EXPECT_EQ(served->csp.has_value(), std::string(c.type) == "text/html");
  }
  // The entry document carries its own hash; other documents only the global one.
  EXPECT_EQ(*serve_page_request(assets, kContentSecurityPolicy, "/")->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-G' 'sha256-I'");
  EXPECT_EQ(*serve_page_request(assets, kContentSecurityPolicy, "/guide")->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-G'");
}

TEST(ServePageRequest, DamagedEntryFailsInsteadOfServingGarbage) {
  SmallTable t;
  t.add("/index.html", std::string(2000, 'x') + "<p>entry</p>");
  EmbeddedAssets assets = t.build();
  // Flips bits in the middle and in the last byte after the table was built. The key is still
  // present, so the failure has to come from decoding and not from the lookup.
  t.packed(0)[t.packed(0).size() / 2] ^= 0x55;
  t.packed(0).back() ^= 0xff;
  EXPECT_FALSE(serve_page_request(assets, kContentSecurityPolicy, "/").ok());

  // Without an entry document nothing is left to fall back on, and the request must fail instead
  // of answering with another asset.
  SmallTable empty;
  empty.add("/app.js", "x");
  EXPECT_FALSE(serve_page_request(empty.build(), kContentSecurityPolicy, "/").ok());
}

// Without a script-src directive, one is added that starts with 'self': once script-src exists,
// browsers no longer apply default-src to scripts, so the page's own files would be blocked. An
// existing directive keeps its sources and gets the new ones after them, and the closing semicolon
// disappears.
TEST(PolicyWithScriptSources, AddsOrExtendsScriptSrc) {
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", {"'sha256-A'"}),
            "default-src 'self'; script-src 'self' 'sha256-A'");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; script-src 'self' 'unsafe-eval';", {"'sha256-A'", "'sha256-B'"}),
            "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-A' 'sha256-B'");
}

// The generated table of the real page: its entry document, stylesheet and
// bundle, and hashes that match the served bytes.
TEST(EmbeddedPageAssets, TableMatchesThePageBuild) {
  const EmbeddedAssets& assets = embedded_page_assets();
  Result<ServedAsset> index = serve_page_request(assets, kContentSecurityPolicy, "/");
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_NE(index->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index->body.find("<html lang=\"zh-CN\">"), std::string::npos);

  const std::string& html = index->body;
  // Searching for the tag without attributes finds the inline script and passes over the bundle,
  // whose tag has a src attribute.
  size_t open = html.find("<script>");
  size_t close = html.find("</script>", open);
  ASSERT_NE(open, std::string::npos);
  // 8 is the length of "<script>". The hash covers the exact text between the tags, white space
  // included, because browsers hash the same characters.
  std::string inline_script = html.substr(open + 8, close - open - 8);
  EXPECT_EQ(find_asset(assets, "/index.html")->script_hash, csp_source_of(inline_script));
  EXPECT_NE(index->csp->find(csp_source_of(inline_script)), std::string::npos);

  size_t src = html.find("src=\"/assets/index-");
  ASSERT_NE(src, std::string::npos);
  // 5 is the length of src=" so the key starts at the slash and runs to the closing quote. The
  // file name is read from the page because only its start is fixed here.
  std::string bundle_key = html.substr(src + 5, html.find('"', src + 5) - src - 5);
  Result<ServedAsset> bundle = serve_page_request(assets, kContentSecurityPolicy, bundle_key);
  ASSERT_TRUE(bundle.ok());
  EXPECT_EQ(bundle->key, bundle_key);
  EXPECT_EQ(bundle->content_type, "text/javascript");
  EXPECT_FALSE(bundle->csp.has_value());
  // The bundle's hash is the table-wide one, which documents without a hash of their own receive
  // as well.
  EXPECT_EQ(assets.global_script_hash, csp_source_of(bundle->body));
  // The order matters for this text search: 'self', then the table-wide hash, then the document's
  // own.
  EXPECT_NE(index->csp->find("script-src 'self' " + csp_source_of(bundle->body) + " " + csp_source_of(inline_script)),
            std::string::npos);

  size_t css = html.find("href=\"/assets/index-");
  ASSERT_NE(css, std::string::npos);
  // 6 is the length of href=" here.
  std::string css_key = html.substr(css + 6, html.find('"', css + 6) - css - 6);
  Result<ServedAsset> styles = serve_page_request(assets, kContentSecurityPolicy, css_key);
  ASSERT_TRUE(styles.ok());
  EXPECT_EQ(styles->content_type, "text/css");
  EXPECT_FALSE(styles->csp.has_value());

  // Decodes the whole table, so an entry the page never mentions is also caught when its data is
  // damaged or its recorded size is wrong.
  for (const EmbeddedAsset& a : assets.entries) {
    SCOPED_TRACE(std::string(a.key));
    Result<std::string> body = decode_asset(a);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->size(), a.served_size);
  }
}

TEST(Permissions, CatalogueHoldsEveryManifestAndPermission) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  // The counts pin the catalogue as a whole; adding or removing a manifest or permission means
  // updating them.
  EXPECT_EQ(catalogue.size(), 15u);
  size_t permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    permissions += manifest.permissions.size();
    for (const auto& [id, p] : manifest.permissions) {
      // A permission names exactly one command, either allowed or denied.
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << key << " " << id;
    }
  }
  EXPECT_EQ(permissions, 390u);
  EXPECT_EQ(catalogue["core:window"].permissions.size(), 158u);
  // An empty default set grants nothing by itself, which fits the refusal of
  // "plugin:clipboard-manager|read_text" in the access list test.
  EXPECT_TRUE(catalogue["clipboard-manager"].default_set.empty());
  EXPECT_TRUE(catalogue["global-shortcut"].default_set.empty());
  // A permission's name need not match its command: "allow-confirm" opens "message".
  EXPECT_EQ(catalogue["dialog"].permissions["allow-confirm"].allow, std::vector<std::string>{"message"});
  EXPECT_EQ(catalogue["core:webview"].permissions["allow-set-webview-zoom"].allow,
            std::vector<std::string>{"set_webview_zoom"});
}

TEST(Permissions, AccessListDecisions) {
  AccessList access = resolve_access_list(build_permission_catalogue());
  // The lists in kGranted add up to this number: 8 for app, 3 for dialog, 4 for event and so on,
  // to 106.
  EXPECT_EQ(access.allowed.size(), 106u);
  EXPECT_TRUE(access.denied.empty());
  // Every granted key, by service: the union of the four granted default sets.
  const std::map<std::string, std::vector<std::string>> kGranted = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "shell_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
                "resolve_external_bin"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
                "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
                "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
                "show_menu"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  std::set<std::string> expected;
  for (const auto& [service, commands] : kGranted) {
    // Forms the key under which a command is looked up: "dialog" and "open" become
    // "plugin:dialog|open".
    for (const std::string& c : commands) expected.insert("plugin:" + service + "|" + c);
  }
  std::set<std::string> actual;
  for (const auto& [key, grants] : access.allowed) {
    actual.insert(key);
    // One grant per key, valid for local content in the window "main" only; the refusals below for
    // another window, an empty label and non-local content follow from this.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
  }
  // Comparing whole sets reports a missing key as well as one granted by accident, which the count
  // alone could not tell apart.
  EXPECT_EQ(actual, expected);

  // A row holds the command key, the window's label, whether the content is local and the expected
  // decision. Plugin commands need a matching grant, so "ask" is refused although "message" is
  // open. The last two rows have no "plugin:" prefix and pass without being in the list, one of
  // them from another window with non-local content.
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:dialog|ask", "main", true, false},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:window|title", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:clipboard-manager|read_text", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:updater|check", "main", true, true},
      {"plugin:process|exit", "main", true, true},
      {"plugin:app|shell_version", "main", true, true},
      {"plugin:app|exit", "main", true, false},
      {"plugin:dialog|open", "other", true, false},
      {"plugin:event|listen", "", true, false},
      {"plugin:dialog|open", "main", false, false},
      {"cmd_read_clipboard_text", "other", false, true},
      {"cmd_unknown", "main", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " @" + c.window);
    Status s = check_page_command(access, c.key, c.window, c.local);
    EXPECT_EQ(s.ok(), c.allowed);
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(AppContext, FixedConfiguration) {
  Result<AppContext> ctx = get_app_context();
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const WindowConfig* main = ctx->window("main");
  // Stops the test on a missing window, since the checks below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ctx->windows.size(), 1u);
  EXPECT_EQ(main->title, "岑昕文档脱敏专家");
  EXPECT_EQ(main->width, 1320);
  EXPECT_EQ(main->height, 840);
  EXPECT_EQ(main->min_width, 1060);
  EXPECT_EQ(main->min_height, 680);
  EXPECT_FALSE(main->max_size.has_value());
  EXPECT_TRUE(main->file_drop);
  // 74 characters is the policy up to "data:", as spelled out in the lookup test. The script-src
  // part is not stored here; it joins when a document is served.
  EXPECT_EQ(ctx->security.csp.size(), 74u);
  EXPECT_EQ(ctx->package.version.to_string(), "0.3.0");
  EXPECT_EQ(ctx->access.allowed.size(), 106u);
  ASSERT_TRUE(ctx->default_window_icon.has_value());
  // The first byte of a PNG file is not a letter, so the readable name starts at index 1. The icon
  // is thus held in its encoded form, not as pixels.
  EXPECT_EQ(ctx->default_window_icon->png.substr(1, 3), "PNG");
  ASSERT_EQ(ctx->service_settings.size(), 1u);
  EXPECT_EQ(ctx->service_settings[0].first, "updater");
}

TEST(AppContext, StartsWithoutAWindowIcon) {
  SmallTable t;
  t.add("/index.html", "<p>entry</p>");
  t.add("/assets/32x32-broken.png", "not a png at all");
  EmbeddedAssets assets = t.build();
  // Index 1 is the second asset added. The entry document stays intact, so only the icon can cause
  // trouble.
  t.packed(1)[0] ^= 0xff;  // the icon no longer decodes
  ::testing::internal::CaptureStderr();
  Result<AppContext> ctx = build_app_context(assets);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // A broken icon costs the window its icon but does not stop the start; the reason goes to the
  // error log.
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_FALSE(ctx->default_window_icon.has_value());
  // Compares addresses: the context refers to the caller's table without copying it, so the table
  // must outlive the context.
  EXPECT_EQ(ctx->assets, &assets);
  // rfind with position 0 matches only at the start, which fixes the prefix and leaves the
  // decoder's reason after it open.
  EXPECT_EQ(log.rfind("failed to load the default window icon from the application icon resource: ", 0), 0u) << log;
}

// Accepted texts must come back unchanged, pre-release and build parts included. The refused ones
// cover a missing patch number, a leading zero, an empty pre-release part, an empty identifier
// between two dots, letters for numbers and a fourth number.
TEST(SemanticVersion, ParsesAndRejects) {
  struct Case {
    const char* text;
    const char* round_trip;  // null: rejected
  } cases[] = {
      {"0.3.0", "0.3.0"},       {"1.22.333-beta.1+build.5", "1.22.333-beta.1+build.5"},
      {"1.2.3+x", "1.2.3+x"},   {"1.2", nullptr},
      {"01.2.3", nullptr},      {"1.2.3-", nullptr},
      {"1.2.3-a..b", nullptr},  {"a.b.c", nullptr},
      {"1.2.3.4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SemanticVersion> v = parse_semantic_version(c.text);
    // Ends the test at the first wrong decision; the trace above names the text concerned.
    ASSERT_EQ(v.ok(), c.round_trip != nullptr);
    if (v.ok()) {
      EXPECT_EQ(v->to_string(), c.round_trip);
    }
  }
}

}  // namespace
}  // namespace tr::app_context
