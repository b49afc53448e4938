#include "app_context/app_context.h"

#include <charconv>
#include <cstdio>

namespace tr::app_context {
namespace {

// The update service's endpoint and public key belong to the deployment: they
// are build settings (TR_UPDATE_ENDPOINT, TR_UPDATE_PUBKEY in CMake, checked
// there). Without them the build has no update service: the settings carry no
// endpoint, and every check answers so without a request. Installers must be
// signed for the version they are announced as, so that an older signed
// release cannot be replayed as a newer one.
constexpr bool kHasUpdateService = sizeof(TR_UPDATE_ENDPOINT) > 1;
constexpr char kConfiguredUpdaterSettings[] =
    R"({"dangerousInsecureTransportProtocol":true,)"
    R"("endpoints":[")" TR_UPDATE_ENDPOINT R"("],)"
    R"("pubkey":")" TR_UPDATE_PUBKEY R"(",)"
    R"("requireSignedVersion":true})";
constexpr char kNoUpdaterSettings[] =
    R"({"dangerousInsecureTransportProtocol":true,"endpoints":[],"pubkey":"","requireSignedVersion":true})";
constexpr std::string_view kUpdaterSettings = kHasUpdateService ? kConfiguredUpdaterSettings : kNoUpdaterSettings;

bool parse_number(std::string_view s, unsigned long& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The 32 × 32 page icon of the embedded table serves as the window icon. When
// it cannot be had, a warning goes to standard error (the program's log) and
// the program runs without one.
std::optional<WindowIcon> load_default_window_icon(const EmbeddedAssets& assets) {
  std::string problem = "no 32x32 icon among the embedded page assets";
  for (const EmbeddedAsset& a : assets.entries) {
    if (a.key.rfind("/assets/32x32-", 0) == 0) {
      Result<std::string> png = decode_asset(a);
      if (png.ok()) return WindowIcon{std::move(png).value()};
      problem = png.error();
    }
  }
  std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
               problem.c_str());
  return std::nullopt;
}

}  // namespace

std::string_view updater_settings_json() { return kUpdaterSettings; }

updater::UpdateConfig program_update_config() {
  updater::UpdateConfig config;
  // The text is fixed at build time; should it not read, the program has no
  // update service.
  Result<updater::UpdaterSettings> settings = updater::parse_updater_settings(kUpdaterSettings);
  if (settings.ok()) config.service = std::move(*settings);
  config.app_version = kAppVersion;
  return config;
}

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build)) return Error("invalid version: " + std::string(text));
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release)) return Error("invalid version: " + std::string(text));
  }
  std::size_t d1 = core.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch)) {
    return Error("invalid version: " + std::string(text));
  }
  return v;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppContext> build_app_context(const EmbeddedAssets& assets) {
  AppContext ctx;
  ctx.windows.push_back(WindowConfig{});
  if (ctx.build.dev_url.rfind("http://", 0) != 0) return Error("invalid development page address");
  ctx.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  ctx.service_settings.emplace_back("updater", std::string(kUpdaterSettings));
  ctx.assets = &assets;
  ctx.default_window_icon = load_default_window_icon(assets);
  Result<SemanticVersion> version = parse_semantic_version(kAppVersion);
  if (!version.ok()) return Error(version.error());
  ctx.package.version = std::move(version).value();
  ctx.permissions = build_permission_catalogue();
  ctx.access = resolve_access_list(ctx.permissions);
  return ctx;
}

Result<AppContext> get_app_context() { return build_app_context(embedded_page_assets()); }

}  // namespace tr::app_context
