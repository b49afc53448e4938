/*
 * Binds the model and hardware records to the generic codec. A parse or serialize call
 * instantiates one codec template for one record type, so the JSON keys come from the RecordDef
 * tables in the header and a parse failure travels back in the Result unchanged. JSON names of
 * enums come from the EnumDef tables in the same way, while two switches give the provider texts
 * that differ from them. The functions here keep no state, so they can be called in any order.
 */
#include "model/model_records.h"

namespace tr::model {

std::string_view install_origin_name(InstallOrigin o) { return codec::enum_name(o); }
std::string_view verification_status_name(VerificationStatus s) { return codec::enum_name(s); }
std::string_view provider_kind_name(ProviderKind p) { return codec::enum_name(p); }
std::string_view download_stage_name(DownloadStage s) { return codec::enum_name(s); }

std::string_view provider_kind_label(ProviderKind p) {
  switch (p) {
    case ProviderKind::kCoreml: return "CoreML";
    case ProviderKind::kMetal: return "Metal";
    case ProviderKind::kDirectml: return "DirectML";
    case ProviderKind::kCuda: return "CUDA";
    case ProviderKind::kCpu: return "CPU";
  }
  // Reached only by a value outside the five enumerators, such as one cast from an integer. The
  // switch has no default case, which lets a compiler warn when a new enumerator is left out.
  return "CPU";
}

std::string_view provider_kind_message_name(ProviderKind p) {
  switch (p) {
    case ProviderKind::kCoreml: return "Coreml";
    case ProviderKind::kMetal: return "Metal";
    case ProviderKind::kDirectml: return "Directml";
    case ProviderKind::kCuda: return "Cuda";
    case ProviderKind::kCpu: return "Cpu";
  }
  return "Cpu";
}

Result<InstalledModelMetadata> parse_installed_metadata_json(std::string_view text) {
  return codec::parse_json<InstalledModelMetadata>(text);
}

std::string serialize_installed_metadata(const InstalledModelMetadata& m) { return codec::to_json_pretty(m); }

Result<HfTokenClassificationConfig> parse_hf_config_json(std::string_view text) {
  return codec::parse_json<HfTokenClassificationConfig>(text);
}

Result<RemoteModelManifest> parse_remote_manifest_json(std::string_view text) {
  return codec::parse_json<RemoteModelManifest>(text);
}

Result<RemoteManifestModelEntry> parse_manifest_entry_json(std::string_view text) {
  return codec::parse_json<RemoteManifestModelEntry>(text);
}

std::string serialize_model_entry_json(const ModelEntry& e) { return codec::to_json(e); }

std::string serialize_model_entry_list_json(const std::vector<ModelEntry>& list) { return codec::to_json(list); }

std::string serialize_hardware_info(const HardwareInfo& h) { return codec::to_json(h); }

std::string serialize_download_progress(const ModelDownloadProgress& p) { return codec::to_json(p); }

}  // namespace tr::model
