/*
 * Supplies the defaults of the settings and converts them to and from JSON through the generic
 * codec. Text goes straight to the codec, while a command argument is first sorted by type, so
 * that a value of the wrong kind gets an error naming the expected struct. The defaults come from
 * the member initializers of AppSettings.
 */
#include "model/settings.h"

namespace tr::model {

std::string_view model_select_mode_name(ModelSelectMode m) { return codec::enum_name(m); }
std::string_view compute_preference_name(ComputePreference p) { return codec::enum_name(p); }
std::string_view theme_mode_name(ThemeMode t) { return codec::enum_name(t); }

std::vector<std::string> default_enabled_model_ids() { return {std::string(kBaselineModelId)}; }
std::string default_global_shortcut() { return "Alt+Shift+R"; }
std::string default_active_profile_id() { return "default"; }

AppSettings default_app_settings() { return AppSettings{}; }

Result<AppSettings> parse_app_settings_json(std::string_view text) { return codec::parse_json<AppSettings>(text); }

Result<AppSettings> decode_app_settings_arg(const Value& v) {
  if (v.is_object()) return decode_app_settings_map(v);
  if (v.is_array()) return decode_app_settings_seq(v);
  // Null ends up here as well: it is neither object nor array, and is refused rather than read as
  // "use the defaults".
  return Error(invalid_type_message(describe_unexpected(v), "struct AppSettings"));
}

Result<AppSettings> decode_app_settings_map(const Value& object) { return codec::decode_json<AppSettings>(object); }

Result<AppSettings> decode_app_settings_seq(const Value& array) { return codec::decode_json<AppSettings>(array); }

std::string serialize_app_settings_pretty(const AppSettings& s) { return codec::to_json_pretty(s); }

std::string serialize_app_settings_json(const AppSettings& s) { return codec::to_json(s); }

Result<std::optional<ComputePreference>> decode_compute_preference(const Value* v) {
  // The pointer test must come first, since is_null() dereferences it. Absent is a success and
  // stays distinct from an explicit "auto", which yields kAuto.
  if (v == nullptr || v->is_null()) return std::optional<ComputePreference>();
  Result<ComputePreference> p = codec::decode_json<ComputePreference>(*v);
  if (!p.ok()) return Error(p.error());
  return std::optional<ComputePreference>(*p);
}

}  // namespace tr::model
