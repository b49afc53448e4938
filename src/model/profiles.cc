/*
 * Carries profile records to and from JSON: each function hands its input to the codec, which
 * follows the RecordDef field tables in profiles.h. Text readers parse a whole string, while the
 * decode pairs start from an already parsed Value and differ only in whether an array is accepted.
 */
#include "model/profiles.h"

namespace tr::model {

Result<RedactionProfile> parse_redaction_profile_json(std::string_view text) {
  return codec::parse_json<RedactionProfile>(text);
}

Result<DictionaryProfile> parse_dictionary_profile_json(std::string_view text) {
  return codec::parse_json<DictionaryProfile>(text);
}

// A file's dictRaw and mustRedact stay separate members here, so the caller has to choose between
// them.
Result<ImportedProfilePayload> parse_imported_profile_payload_json(std::string_view text) {
  return codec::parse_json<ImportedProfilePayload>(text);
}

Result<RedactionProfile> decode_redaction_profile_arg(const Value& v) {
  return codec::decode_json<RedactionProfile>(v);
}

Result<RedactionProfile> decode_redaction_profile_map(const Value& object) {
  // The codec also reads arrays by position, so the object test must come first; its message names
  // the type as the codec's own error does.
  if (!object.is_object()) return Error(invalid_type_message(describe_unexpected(object), "struct RedactionProfile"));
  return codec::decode_json<RedactionProfile>(object);
}

Result<DictionaryProfile> decode_dictionary_profile_arg(const Value& v) {
  return codec::decode_json<DictionaryProfile>(v);
}

Result<DictionaryProfile> decode_dictionary_profile_map(const Value& object) {
  // Without this test, [1, "", []] would fill version, dictRaw and whitelist by position.
  if (!object.is_object()) return Error(invalid_type_message(describe_unexpected(object), "struct DictionaryProfile"));
  return codec::decode_json<DictionaryProfile>(object);
}

std::string serialize_redaction_profile_pretty(const RedactionProfile& p) { return codec::to_json_pretty(p); }

std::string serialize_redaction_profile_json(const RedactionProfile& p) { return codec::to_json(p); }

std::string serialize_dictionary_profile_pretty(const DictionaryProfile& p) { return codec::to_json_pretty(p); }

std::string serialize_loaded_dictionary_profile(const LoadedDictionaryProfile& p) { return codec::to_json(p); }

std::string serialize_profile_summary_json(const ProfileSummary& s) { return codec::to_json(s); }

std::string serialize_profile_summary_list_json(const std::vector<ProfileSummary>& list) {
  return codec::to_json(list);
}

std::string serialize_department_import(const DepartmentImport& d) { return codec::to_json(d); }

}  // namespace tr::model
