// AppSettings: the user's preferences stored in "settings.json", with its
// enumerations and JSON forms. Every field has a default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"
#include "model/rules.h"

namespace tr::model {

enum class ModelSelectMode : uint8_t { kSingle = 0, kMulti = 1 };
// kAuto is what settings hold by default. An absent `computePreference` argument is a third state,
// expressed by the optional of decode_compute_preference and not by an enumerator.
enum class ComputePreference : uint8_t { kAuto = 0, kCpuOnly = 1 };
enum class ThemeMode : uint8_t { kSystem = 0, kLight = 1, kDark = 2 };

std::string_view model_select_mode_name(ModelSelectMode m);
std::string_view compute_preference_name(ComputePreference p);  // "auto", "cpu_only"
std::string_view theme_mode_name(ThemeMode t);

// Shared by default_enabled_model_ids() and the initializer of AppSettings::enabled_model_ids, so
// both defaults follow a change made here.
inline constexpr std::string_view kBaselineModelId = "corvane";

std::vector<std::string> default_enabled_model_ids();  // {"corvane"}
// The same literal initializes AppSettings::global_shortcut; the two are separate copies and have
// to be changed together. The profile id below is repeated in the same way.
std::string default_global_shortcut();                 // "Alt+Shift+R"
std::string default_active_profile_id();               // "default"

// These initializers are the real defaults: default_app_settings() returns AppSettings{}, and keys
// missing from the JSON keep these values. Changing one therefore also changes the behaviour of
// existing settings files that do not contain the key.
struct AppSettings {
  uint32_t version = 1;
  bool strict_offline_mode = false;
  std::optional<std::string> custom_model_source_url;
  bool offline_model_enabled = true;
  ModelSelectMode model_select_mode = ModelSelectMode::kSingle;
  // The std::string conversion is spelled out because a string_view does not convert implicitly;
  // the braces make a list of one element.
  std::vector<std::string> enabled_model_ids{std::string(kBaselineModelId)};
  ComputePreference compute_preference = ComputePreference::kAuto;
  bool auto_check_updates = true;
  // 0 is below any version counted from 1, so fresh settings do not record an acceptance.
  uint32_t accepted_disclaimer_version = 0;
  bool onboarding_completed = false;
  // Starts from RuleConfig's own member defaults, which apply when the key `rules` is missing as a
  // whole.
  RuleConfig rules;
  bool append_guard_prompt = true;
  bool highlight_restored = true;
  bool auto_open_folder = true;
  bool auto_add_model_terms = false;
  ThemeMode theme_mode = ThemeMode::kSystem;
  std::optional<std::string> custom_export_dir;
  bool scrub_office_metadata = true;
  bool global_shortcut_enabled = true;
  std::string global_shortcut = "Alt+Shift+R";
  std::string active_profile_id = "default";

  bool operator==(const AppSettings&) const = default;
};

// Equal to what reading an empty JSON object gives, since each field then keeps its initializer.
AppSettings default_app_settings();

// Text reader (the settings file): object or array form.
Result<AppSettings> parse_app_settings_json(std::string_view text);
// Value readers (the `settings` command argument). _arg dispatches on the
// value's type; anything but an object or array expects "struct AppSettings".
Result<AppSettings> decode_app_settings_arg(const Value& v);
// REQUIRES: object.is_object().
Result<AppSettings> decode_app_settings_map(const Value& object);
// REQUIRES: array.is_array().
Result<AppSettings> decode_app_settings_seq(const Value& array);
std::string serialize_app_settings_pretty(const AppSettings& s);
std::string serialize_app_settings_json(const AppSettings& s);

// The optional `computePreference` argument: nullptr (key missing) or null
// gives absent.
Result<std::optional<ComputePreference>> decode_compute_preference(const Value* v);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

template <>
struct EnumDef<ModelSelectMode> {
  // These strings are what the settings file stores, so renaming one affects files already
  // written; the enumerator numbers are not stored.
  static constexpr std::array<EnumName<ModelSelectMode>, 2> values{{
      {ModelSelectMode::kSingle, "single"},
      {ModelSelectMode::kMulti, "multi"},
  }};
};

template <>
struct EnumDef<ComputePreference> {
  static constexpr std::array<EnumName<ComputePreference>, 2> values{{
      {ComputePreference::kAuto, "auto"},
      {ComputePreference::kCpuOnly, "cpu_only"},
  }};
};

template <>
struct EnumDef<ThemeMode> {
  static constexpr std::array<EnumName<ThemeMode>, 3> values{{
      {ThemeMode::kSystem, "system"},
      {ThemeMode::kLight, "light"},
      {ThemeMode::kDark, "dark"},
  }};
};

// Every field defaulted: a short array or an object without a key keeps the
// defaults of AppSettings{}.
template <>
struct RecordDef<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  // The order doubles as the array form: [3, true] sets `version` to 3 and `strict_offline_mode`
  // to true and leaves the other fields at their defaults. Inserting a field in the middle would
  // shift the meaning of each later position, so a new one belongs at the end. `rules` may be
  // missing altogether, but a value that is present is read by RuleConfig's definition, whose
  // seven fields are all declared required.
  static constexpr auto fields = std::make_tuple(
      defaulted("version", &AppSettings::version),
      defaulted("strictOfflineMode", &AppSettings::strict_offline_mode),
      optional_defaulted("customModelSourceUrl", &AppSettings::custom_model_source_url),
      defaulted("offlineModelEnabled", &AppSettings::offline_model_enabled),
      defaulted("modelSelectMode", &AppSettings::model_select_mode),
      defaulted("enabledModelIds", &AppSettings::enabled_model_ids),
      defaulted("computePreference", &AppSettings::compute_preference),
      defaulted("autoCheckUpdates", &AppSettings::auto_check_updates),
      defaulted("acceptedDisclaimerVersion", &AppSettings::accepted_disclaimer_version),
      defaulted("onboardingCompleted", &AppSettings::onboarding_completed),
      defaulted("rules", &AppSettings::rules),
      defaulted("appendGuardPrompt", &AppSettings::append_guard_prompt),
      defaulted("highlightRestored", &AppSettings::highlight_restored),
      defaulted("autoOpenFolder", &AppSettings::auto_open_folder),
      defaulted("autoAddModelTerms", &AppSettings::auto_add_model_terms),
      defaulted("themeMode", &AppSettings::theme_mode),
      optional_defaulted("customExportDir", &AppSettings::custom_export_dir),
      defaulted("scrubOfficeMetadata", &AppSettings::scrub_office_metadata),
      defaulted("globalShortcutEnabled", &AppSettings::global_shortcut_enabled),
      defaulted("globalShortcut", &AppSettings::global_shortcut),
      defaulted("activeProfileId", &AppSettings::active_profile_id));
};

}  // namespace tr::model::codec
