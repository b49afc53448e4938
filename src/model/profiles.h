// Word-list pack records: packs, the single word list of "dictionary.json",
// pack summaries, imported pack files and department word lists, with their
// JSON forms. The TOML form of a department word list is in model/toml.h.
#pragma once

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

inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kDefaultProfileName = "通用";

// One word-list pack, stored as profiles/{id}.json.
struct RedactionProfile {
  uint32_t version = 1;
  std::string id;                      // required
  std::string name;                    // required
  std::string dict_raw;                // one word-list group per line
  std::vector<std::string> whitelist;
  std::string updated_at;              // now_iso8601_utc of the last save

  bool operator==(const RedactionProfile&) const = default;
};

// The single word list of "dictionary.json". Every field has a default.
struct DictionaryProfile {
  uint32_t version = 1;
  std::string dict_raw;
  std::vector<std::string> whitelist;

  bool operator==(const DictionaryProfile&) const = default;
};

// Answer of cmd_load_dictionary_profile (written only). When `exists` is
// false the other fields hold the DictionaryProfile defaults.
struct LoadedDictionaryProfile {
  bool exists = false;
  uint32_t version = 1;
  std::string dict_raw;
  std::vector<std::string> whitelist;

  bool operator==(const LoadedDictionaryProfile&) const = default;
};

// One entry of cmd_list_profiles (written only).
struct ProfileSummary {
  std::string id;
  std::string name;
  bool is_default = false;
  uint64_t dict_count = 0;
  uint64_t whitelist_count = 0;
  std::string updated_at;

  bool operator==(const ProfileSummary&) const = default;
};

// Content of an imported pack file; every member optional, null == absent.
struct ImportedProfilePayload {
  std::optional<uint32_t> version;
  std::optional<std::string> name;
  std::optional<std::string> dict_raw;
  std::optional<std::string> must_redact;  // older key for dict_raw
  std::optional<std::vector<std::string>> whitelist;

  bool operator==(const ImportedProfilePayload&) const = default;
};

// A department word list (TOML file). Every field has a default.
struct DepartmentConfig {
  uint32_t version = 1;
  std::vector<std::string> whitelist;
  std::vector<DictGroup> dictionary;

  bool operator==(const DepartmentConfig&) const = default;
};

// Answer of cmd_import_department_toml (written only).
struct DepartmentImport {
  uint32_t version = 1;
  std::vector<std::string> whitelist;
  std::vector<DictGroup> dictionary;
  std::string dict_raw;  // the groups rendered back into word-list lines

  bool operator==(const DepartmentImport&) const = default;
};

// --- JSON forms. Decode errors are the reader's message texts. ---

// Text readers (object or array form).
Result<RedactionProfile> parse_redaction_profile_json(std::string_view text);
Result<DictionaryProfile> parse_dictionary_profile_json(std::string_view text);
Result<ImportedProfilePayload> parse_imported_profile_payload_json(std::string_view text);

// Value readers: _arg takes an object or an array; anything else fails with
// the invalid-type error expecting "struct RedactionProfile" (resp.
// "struct DictionaryProfile"). _map takes an object only and refuses an
// array with that same error.
Result<RedactionProfile> decode_redaction_profile_arg(const Value& v);
Result<RedactionProfile> decode_redaction_profile_map(const Value& object);
Result<DictionaryProfile> decode_dictionary_profile_arg(const Value& v);
Result<DictionaryProfile> decode_dictionary_profile_map(const Value& object);

std::string serialize_redaction_profile_pretty(const RedactionProfile& p);
std::string serialize_redaction_profile_json(const RedactionProfile& p);
std::string serialize_dictionary_profile_pretty(const DictionaryProfile& p);
std::string serialize_loaded_dictionary_profile(const LoadedDictionaryProfile& p);
std::string serialize_profile_summary_json(const ProfileSummary& s);
// The cmd_list_profiles answer: a compact array of summaries.
std::string serialize_profile_summary_list_json(const std::vector<ProfileSummary>& list);
std::string serialize_department_import(const DepartmentImport& d);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

template <>
struct RecordDef<RedactionProfile> {
  static constexpr std::string_view name = "RedactionProfile";
  static constexpr auto fields = std::make_tuple(
      defaulted("version", &RedactionProfile::version),
      required("id", &RedactionProfile::id),
      required("name", &RedactionProfile::name),
      defaulted("dictRaw", &RedactionProfile::dict_raw),
      defaulted("whitelist", &RedactionProfile::whitelist),
      defaulted("updatedAt", &RedactionProfile::updated_at));
};

template <>
struct RecordDef<DictionaryProfile> {
  static constexpr std::string_view name = "DictionaryProfile";
  static constexpr auto fields = std::make_tuple(
      defaulted("version", &DictionaryProfile::version),
      defaulted("dictRaw", &DictionaryProfile::dict_raw),
      defaulted("whitelist", &DictionaryProfile::whitelist));
};

template <>
struct RecordDef<LoadedDictionaryProfile> {
  static constexpr std::string_view name = "LoadedDictionaryProfile";
  static constexpr auto fields = std::make_tuple(
      required("exists", &LoadedDictionaryProfile::exists),
      required("version", &LoadedDictionaryProfile::version),
      required("dictRaw", &LoadedDictionaryProfile::dict_raw),
      required("whitelist", &LoadedDictionaryProfile::whitelist));
};

template <>
struct RecordDef<ProfileSummary> {
  static constexpr std::string_view name = "ProfileSummary";
  static constexpr auto fields = std::make_tuple(
      required("id", &ProfileSummary::id),
      required("name", &ProfileSummary::name),
      required("isDefault", &ProfileSummary::is_default),
      required("dictCount", &ProfileSummary::dict_count),
      required("whitelistCount", &ProfileSummary::whitelist_count),
      required("updatedAt", &ProfileSummary::updated_at));
};

template <>
struct RecordDef<ImportedProfilePayload> {
  static constexpr std::string_view name = "ImportedProfilePayload";
  static constexpr auto fields = std::make_tuple(
      optional_defaulted("version", &ImportedProfilePayload::version),
      optional_defaulted("name", &ImportedProfilePayload::name),
      optional_defaulted("dictRaw", &ImportedProfilePayload::dict_raw),
      optional_defaulted("mustRedact", &ImportedProfilePayload::must_redact),
      optional_defaulted("whitelist", &ImportedProfilePayload::whitelist));
};

template <>
struct RecordDef<DepartmentImport> {
  static constexpr std::string_view name = "DepartmentImport";
  static constexpr auto fields = std::make_tuple(
      required("version", &DepartmentImport::version),
      required("whitelist", &DepartmentImport::whitelist),
      required("dictionary", &DepartmentImport::dictionary),
      required("dictRaw", &DepartmentImport::dict_raw));
};

}  // namespace tr::model::codec
