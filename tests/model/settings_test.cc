/*
 * Checks how application settings move between JSON text, a parsed JSON value and an AppSettings
 * struct. Two readers are held against each other: parse_app_settings_json takes raw text and puts
 * a line and column in its errors, while decode_app_settings_arg takes a Value that is already
 * parsed and gives the bare message. Both fill absent fields from the defaults, and the text
 * written by the serializers must read back to an equal struct. Messages are compared as exact
 * strings, so a reworded error or a moved key fails here.
 */
#include "model/settings.h"

#include <string>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tr::model {
namespace {

// Compared byte for byte: two-space indents, absent optional values written as null, and no
// newline after the closing brace. The key order is also the order in which the array form assigns
// its values, so moving a field changes both the file and the meaning of positional input.
constexpr const char* kDefaultSettingsFile =
    "{\n"
    "  \"version\": 1,\n"
    "  \"strictOfflineMode\": false,\n"
    "  \"customModelSourceUrl\": null,\n"
    "  \"offlineModelEnabled\": true,\n"
    "  \"modelSelectMode\": \"single\",\n"
    "  \"enabledModelIds\": [\n"
    "    \"corvane\"\n"
    "  ],\n"
    "  \"computePreference\": \"auto\",\n"
    "  \"autoCheckUpdates\": true,\n"
    "  \"acceptedDisclaimerVersion\": 0,\n"
    "  \"onboardingCompleted\": false,\n"
    "  \"rules\": {\n"
    "    \"orgPerson\": true,\n"
    "    \"contact\": true,\n"
    "    \"amount\": true,\n"
    "    \"tech\": true,\n"
    "    \"sharedMapping\": true,\n"
    "    \"placeholderStyle\": \"hex\",\n"
    "    \"keepAmountUnit\": true\n"
    "  },\n"
    "  \"appendGuardPrompt\": true,\n"
    "  \"highlightRestored\": true,\n"
    "  \"autoOpenFolder\": true,\n"
    "  \"autoAddModelTerms\": false,\n"
    "  \"themeMode\": \"system\",\n"
    "  \"customExportDir\": null,\n"
    "  \"scrubOfficeMetadata\": true,\n"
    "  \"globalShortcutEnabled\": true,\n"
    "  \"globalShortcut\": \"Alt+Shift+R\",\n"
    "  \"activeProfileId\": \"default\"\n"
    "}";

TEST(SettingsTest, DefaultsAndPrettyFileLayout) {
  AppSettings d = default_app_settings();
  EXPECT_EQ(serialize_app_settings_pretty(d), kDefaultSettingsFile);
  EXPECT_EQ(d.enabled_model_ids, default_enabled_model_ids());
  EXPECT_EQ(d.global_shortcut, default_global_shortcut());
  EXPECT_EQ(d.active_profile_id, default_active_profile_id());

  Result<AppSettings> back = parse_app_settings_json(kDefaultSettingsFile);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, d);
  std::string compact = serialize_app_settings_json(d);
  // This works as a layout check because no default value contains a space; the shortcut, for
  // example, is "Alt+Shift+R".
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
  // Passing both texts through the same parser and to_json() removes the layout, which leaves the
  // keys and values to compare.
  EXPECT_EQ(Value::parse(compact)->to_json(), Value::parse(kDefaultSettingsFile)->to_json());
}

// An empty array is the positional form with no values given, so it falls back to the defaults
// just like an empty object. An unknown key is skipped together with its nested content.
TEST(SettingsTest, EmptyFormsGiveDefaults) {
  for (const char* text : {"{}", "[]", " { \"unknown\": {\"nested\": [1, {}]} } "}) {
    SCOPED_TRACE(text);
    Result<AppSettings> file = parse_app_settings_json(text);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(*file, default_app_settings());
    Result<AppSettings> arg = decode_app_settings_arg(*Value::parse(text));
    ASSERT_TRUE(arg.ok()) << arg.error();
    EXPECT_EQ(*arg, default_app_settings());
  }
}

// The error is matched as a whole string, including the position when the text reader produced it.
struct FileCase {
  const char* text;
  const char* error;  // nullptr: accepted
};

// The column counts from 1 and marks the last character consumed. In {"themeMode":"Dark"} the
// value spans columns 14 to 19, so 19 is reported; in {"version":2,"version":3} it is 22, the
// closing quote of the second key. Empty input gives column 0, and a leading byte order mark is
// not skipped. The long array has 22 values for 21 fields, so the struct is already full when the
// last 0 turns up.
TEST(SettingsTest, FileReaderErrors) {
  const FileCase cases[] = {
      {R"({"themeMode":"Dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 19"},
      {R"({"rules":{}})", "missing field `orgPerson` at line 1 column 11"},
      {R"({"rules":null})", "invalid type: null, expected struct RuleConfig at line 1 column 13"},
      {R"({"rules":"x"})", "invalid type: string \"x\", expected struct RuleConfig at line 1 column 12"},
      {R"({"acceptedDisclaimerVersion":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 32"},
      {R"({"strictOfflineMode":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 27"},
      {R"({"strictOfflineMode":null})", "invalid type: null, expected a boolean at line 1 column 25"},
      {R"({"globalShortcut":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"enabledModelIds":[1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"version":2,"version":3})", "duplicate field `version` at line 1 column 22"},
      {"{\n  \"version\": 1,\n  \"computePreference\": \"gpu\"\n}",
       "unknown variant `gpu`, expected `auto` or `cpu_only` at line 3 column 28"},
      {"[1,false,null,true,\"single\",[],\"auto\",true,0,false,"
       "[true,true,true,true,true,\"hex\",true],true,true,true,false,\"system\",null,true,true,\"k\",\"p\",0]",
       "trailing characters at line 1 column 143"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<AppSettings> r = parse_app_settings_json(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Values that look empty must not be replaced by defaults. The empty id list stays empty although
// the default list has one entry, and an empty export directory stays a string, distinct from
// null.
TEST(SettingsTest, FieldsKeepWhatWasGiven) {
  Result<AppSettings> r = parse_app_settings_json(
      R"({"version":7,"enabledModelIds":[],"customExportDir":"","customModelSourceUrl":null,)"
      R"("themeMode":{"dark":null},"computePreference":"cpu_only","modelSelectMode":"multi",)"
      R"("globalShortcut":"","activeProfileId":"p1","extra":1})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, 7u);
  EXPECT_TRUE(r->enabled_model_ids.empty());
  EXPECT_EQ(r->custom_export_dir, std::optional<std::string>(""));
  EXPECT_FALSE(r->custom_model_source_url.has_value());
  // An enum may also be written as an object whose single key is the variant name, so
  // {"dark":null} reads the same as "dark".
  EXPECT_EQ(r->theme_mode, ThemeMode::kDark);
  EXPECT_EQ(r->compute_preference, ComputePreference::kCpuOnly);
  EXPECT_EQ(r->model_select_mode, ModelSelectMode::kMulti);
  EXPECT_EQ(r->global_shortcut, "");
  EXPECT_EQ(r->active_profile_id, "p1");
  std::string written = serialize_app_settings_json(*r);
  EXPECT_NE(written.find(R"("version":7,)"), std::string::npos);
  EXPECT_NE(written.find(R"("enabledModelIds":[],)"), std::string::npos);
  EXPECT_NE(written.find(R"("customExportDir":"",)"), std::string::npos);
  // Unknown keys are tolerated on reading but not carried into the written text.
  EXPECT_EQ(written.find("extra"), std::string::npos);
  Result<AppSettings> again = parse_app_settings_json(written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

// Mistakes that the text reader also rejects give the same wording here without a position, except
// where the array form is too long: the value reader knows the full count and names 22. The rules
// struct has no defaults for its fields, so six of its seven values are refused, whereas a short
// settings array is accepted.
TEST(SettingsTest, ArgumentReader) {
  const FileCase cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
      {"7", "invalid type: integer `7`, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"[1,false,null,true,\"single\",[],\"auto\",true,0,false,"
       "[true,true,true,true,true,\"hex\",true],true,true,true,false,\"system\",null,true,true,\"k\",\"p\",0]",
       "invalid length 22, expected fewer elements in array"},
      {R"({"rules":[true,true,true,true,true,"hex"]})", "invalid length 6, expected struct RuleConfig with 7 elements"},
      {R"({"themeMode":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"themeMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"themeMode":1})", "invalid type: integer `1`, expected string or map"},
      // Members are visited in key order.
      {R"({"version":-1,"autoCheckUpdates":null})", "invalid type: null, expected a boolean"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<AppSettings> r = decode_app_settings_arg(*Value::parse(c.text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }

  // A repeated key in the request keeps its last value.
  Result<AppSettings> dup = decode_app_settings_arg(*Value::parse(R"({"version":2,"version":3})"));
  // The repetition is settled while Value::parse builds the object, before the settings reader
  // sees it. The text reader refuses the same input as a duplicate field.
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->version, 3u);

  // Five values set the first five fields and default the rest.
  Result<AppSettings> five = decode_app_settings_arg(*Value::parse(R"([2,true,"http://m",false,"multi"])"));
  ASSERT_TRUE(five.ok()) << five.error();
  AppSettings expected = default_app_settings();
  expected.version = 2;
  expected.strict_offline_mode = true;
  expected.custom_model_source_url = "http://m";
  expected.offline_model_enabled = false;
  expected.model_select_mode = ModelSelectMode::kMulti;
  EXPECT_EQ(*five, expected);
  // Both readers have to agree on the short positional form.
  Result<AppSettings> five_text = parse_app_settings_json(R"([2,true,"http://m",false,"multi"])");
  ASSERT_TRUE(five_text.ok());
  EXPECT_EQ(*five_text, expected);
}

// The result has two layers: the outer one tells whether decoding worked, the inner optional
// whether a preference was given. A null pointer and a JSON null both succeed with an empty
// optional.
TEST(SettingsTest, ComputePreferenceArgument) {
  Result<std::optional<ComputePreference>> missing = decode_compute_preference(nullptr);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  Value null_value;
  ASSERT_TRUE(decode_compute_preference(&null_value).ok());
  EXPECT_FALSE(decode_compute_preference(&null_value)->has_value());

  Value cpu("cpu_only");
  // The arrow unwraps the Result and value() unwraps the optional, which throws if no preference
  // was decoded.
  EXPECT_EQ(decode_compute_preference(&cpu)->value(), ComputePreference::kCpuOnly);
  Value one_key = *Value::parse(R"({"auto":null})");
  EXPECT_EQ(decode_compute_preference(&one_key)->value(), ComputePreference::kAuto);

  Value gpu("gpu");
  EXPECT_EQ(decode_compute_preference(&gpu).error(), "unknown variant `gpu`, expected `auto` or `cpu_only`");
  Value number(1);
  EXPECT_EQ(decode_compute_preference(&number).error(), "invalid type: integer `1`, expected string or map");

  EXPECT_EQ(compute_preference_name(ComputePreference::kCpuOnly), "cpu_only");
  EXPECT_EQ(theme_mode_name(ThemeMode::kLight), "light");
  EXPECT_EQ(model_select_mode_name(ModelSelectMode::kSingle), "single");
}

}  // namespace
}  // namespace tr::model
