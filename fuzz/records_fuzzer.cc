// Feeds arbitrary bytes to the text readers of the stored and downloaded
// records: installed-model metadata, remote manifests and manifest entries,
// model configuration, word-list packs, the single word list, imported pack
// files, mapping-file envelopes and department word lists (TOML). Whatever
// reads must write back to text that reads again to the same written text;
// where a value reader exists it must agree with the text reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/codec.h"
#include "model/json.h"
#include "model/model_records.h"
#include "model/profiles.h"
#include "model/qmap_envelope.h"
#include "model/toml.h"

namespace {

namespace codec = tr::model::codec;
using tr::Result;
using tr::model::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

// A read error always carries its position.
template <class T>
void check_error(const Result<T>& r) {
  if (!r.ok()) check(r.error().find(" at line ") != std::string::npos);
}

// `write` is the record's own writer; its output must read back to a record
// that writes the same text.
template <class T, class Parse, class Write>
void round_trip(const Result<T>& first, Parse parse, Write write) {
  check_error(first);
  if (!first.ok()) return;
  const std::string text = write(*first);
  Result<T> again = parse(text);
  check(again.ok());
  check(write(*again) == text);
  check(*again == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Value> value = Value::parse(text);

  using namespace tr::model;

  round_trip(parse_installed_metadata_json(text), parse_installed_metadata_json, serialize_installed_metadata);
  round_trip(parse_installed_metadata_json(text), parse_installed_metadata_json,
             [](const InstalledModelMetadata& m) { return codec::to_json(m); });
  round_trip(parse_hf_config_json(text), parse_hf_config_json,
             [](const HfTokenClassificationConfig& c) { return codec::to_json_pretty(c); });
  round_trip(parse_remote_manifest_json(text), parse_remote_manifest_json,
             [](const RemoteModelManifest& m) { return codec::to_json(m); });
  round_trip(parse_manifest_entry_json(text), parse_manifest_entry_json,
             [](const RemoteManifestModelEntry& e) { return codec::to_json(e); });
  round_trip(parse_qmap_envelope_json(text), parse_qmap_envelope_json, serialize_qmap_envelope_pretty);
  round_trip(parse_imported_profile_payload_json(text), parse_imported_profile_payload_json,
             [](const ImportedProfilePayload& p) { return codec::to_json_pretty(p); });

  const Result<RedactionProfile> profile = parse_redaction_profile_json(text);
  round_trip(profile, parse_redaction_profile_json, serialize_redaction_profile_pretty);
  round_trip(profile, parse_redaction_profile_json, serialize_redaction_profile_json);
  const Result<DictionaryProfile> dictionary = parse_dictionary_profile_json(text);
  round_trip(dictionary, parse_dictionary_profile_json, serialize_dictionary_profile_pretty);

  // The command-argument decoders see the parsed value. A text that reads as
  // a record has no repeated record keys, so both readers must agree.
  if (value.ok()) {
    if (profile.ok()) {
      Result<RedactionProfile> arg = decode_redaction_profile_arg(*value);
      check(arg.ok() && *arg == *profile);
    }
    if (dictionary.ok()) {
      Result<DictionaryProfile> arg = decode_dictionary_profile_arg(*value);
      check(arg.ok() && *arg == *dictionary);
    }
  }

  const Result<DepartmentConfig> department = parse_department_config_toml(text);
  if (department.ok()) {
    const Result<std::string> toml = serialize_department_config_toml(*department);
    if (toml.ok()) {
      Result<DepartmentConfig> again = parse_department_config_toml(*toml);
      check(again.ok() && *again == *department);
      Result<std::string> toml_again = serialize_department_config_toml(*again);
      check(toml_again.ok() && *toml_again == *toml);
    }
  } else {
    check(department.error().starts_with("TOML parse error at line "));
  }
  return 0;
}
