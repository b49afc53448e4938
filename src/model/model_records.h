// Model and hardware records: ".installed.json" of an installed model, the
// parts of a package's "config.json" and of a source's "manifest.json" that
// are read, the model list, the hardware summary and download progress.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"
#include "model/settings.h"

namespace tr::model {

// JSON carries the names from EnumDef<InstallOrigin> below, not these numbers. A new enumerator
// therefore needs a row in that table as well.
enum class InstallOrigin : uint8_t {
  kBuiltin = 0,
  kDownloaded = 1,
  kManualImport = 2,
  kLocalScan = 3,
};

// kBuiltin exists here and in InstallOrigin with different numbers, 2 here and 0 there, though
// both are written as "builtin". Casting one enum to the other would turn a built-in origin into
// kVerified.
enum class VerificationStatus : uint8_t {
  kVerified = 0,
  kUnverifiedCustom = 1,
  kBuiltin = 2,
};

// A new provider touches three places besides this list: the EnumDef table below and the two
// switches behind provider_kind_label and provider_kind_message_name, which would otherwise report
// it as a CPU.
enum class ProviderKind : uint8_t {
  kCoreml = 0,
  kMetal = 1,
  kDirectml = 2,
  kCuda = 3,
  kCpu = 4,
};

enum class DownloadStage : uint8_t {
  kDownloading = 0,
  kVerifying = 1,
  kExtracting = 2,
  kDone = 3,
  kError = 4,
  kCancelled = 5,
};

// JSON names: "builtin", "manual_import", "unverified_custom", "directml"...
std::string_view install_origin_name(InstallOrigin o);
std::string_view verification_status_name(VerificationStatus s);
std::string_view provider_kind_name(ProviderKind p);
std::string_view download_stage_name(DownloadStage s);
// Display label for the user: "CoreML", "Metal", "DirectML", "CUDA", "CPU".
std::string_view provider_kind_label(ProviderKind p);
// Form used inside the runtime's fallback messages: "Coreml", "Metal",
// "Directml", "Cuda", "Cpu".
std::string_view provider_kind_message_name(ProviderKind p);

// ".installed.json" of an installed model.
struct InstalledModelMetadata {
  std::string model_id;
  // These two defaults serve records built in code: one whose status is never set makes no claim
  // to be verified. The table below lists both members as required, not defaulted.
  InstallOrigin install_origin = InstallOrigin::kDownloaded;
  VerificationStatus verification_status = VerificationStatus::kUnverifiedCustom;
  std::optional<std::string> sha256;
  std::string primary_file;  // relative to the model folder, "/"-joined
  std::string installed_at;  // now_iso8601_utc
  std::optional<std::string> source_url;

  // Compares member by member, so a record without a sha256 differs from one whose sha256 is an
  // empty text.
  bool operator==(const InstalledModelMetadata&) const = default;
};

// The part of a model package's "config.json" that is read.
struct HfTokenClassificationConfig {
  // The map orders its keys as text, so "10" comes before "2"; code that wants labels by number
  // must convert the keys first. No map at all and an empty map are different states.
  std::optional<std::map<std::string, std::string>> id2label;

  bool operator==(const HfTokenClassificationConfig&) const = default;
};

// All four members are optional, so an entry may hold a url and nothing else. Code using an entry
// has to test a member before reading it.
struct RemoteManifestModelEntry {
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  // Empty means the size is not given, which is not the same as a size of 0.
  std::optional<uint64_t> bytes;
  std::optional<std::string> filename;

  bool operator==(const RemoteManifestModelEntry&) const = default;
};

// "manifest.json" of a custom model source.
struct RemoteModelManifest {
  // The table lists this member as defaulted, so the initializer matters for reading too: 1 stands
  // when nothing sets it.
  uint32_t version = 1;
  // One entry per key, iterated in key order and not in the order of the manifest text.
  std::map<std::string, RemoteManifestModelEntry> models;

  bool operator==(const RemoteModelManifest&) const = default;
};

// One model as the page lists it (written only).
struct ModelEntry {
  std::string id;
  std::string name;
  // Text, unlike expected_bytes below, which holds a count.
  std::string size;
  uint32_t ram_mb = 0;
  std::string runtime;
  std::string badge;
  bool badge_rec = false;
  std::string desc;
  // The record does not tie its flags together: enabled may be true while installed is false.
  // Their agreement rests with the code that fills the entry.
  bool installed = false;
  bool enabled = false;
  std::optional<std::string> local_path;
  // Optional because the enum has no value for an unknown origin; a zeroed plain member would read
  // as kBuiltin. The same holds for the status below, where zero is kVerified.
  std::optional<InstallOrigin> install_origin;
  std::optional<VerificationStatus> verification_status;
  bool download_available = false;
  std::optional<std::string> artifact_filename;
  std::optional<uint64_t> expected_bytes;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> installed_at;
  bool engine_ready = false;
  std::optional<std::string> engine_note;

  bool operator==(const ModelEntry&) const = default;
};

// The compute plan for one compute preference (written only).
struct HardwareInfo {
  std::string os;
  std::string arch;
  bool gpu_available = false;
  std::optional<std::string> gpu_name;
  // This enum comes in through model/settings.h; the tables at the end of this header cover only
  // the four enums declared above.
  ComputePreference compute_preference = ComputePreference::kAuto;
  // The order of both chains is kept in the output: {kCuda, kCpu} becomes ["cuda","cpu"].
  std::vector<ProviderKind> onnx_provider_chain;
  std::vector<ProviderKind> gguf_provider_chain;
  std::string active_summary;

  bool operator==(const HardwareInfo&) const = default;
};

// Payload of "model-download-progress" (written only).
struct ModelDownloadProgress {
  std::string model_id;
  uint64_t downloaded_bytes = 0;
  // May be empty, and the type does not rule out 0, so check both before dividing. With 50 bytes
  // downloaded of 200 the share is 25 percent.
  std::optional<uint64_t> total_bytes;
  uint64_t speed_bytes_per_sec = 0;
  DownloadStage stage = DownloadStage::kDownloading;
  // Independent of stage as far as the record goes: setting one does not change the other.
  std::optional<std::string> error;

  bool operator==(const ModelDownloadProgress&) const = default;
};

// Shares its table with serialize_installed_metadata, so renaming a key changes reading and
// writing together, while files already on disk keep the old key.
Result<InstalledModelMetadata> parse_installed_metadata_json(std::string_view text);
std::string serialize_installed_metadata(const InstalledModelMetadata& m);  // pretty

Result<HfTokenClassificationConfig> parse_hf_config_json(std::string_view text);

Result<RemoteModelManifest> parse_remote_manifest_json(std::string_view text);
// Takes the text of a single entry object, the shape of one value inside "models", not a whole
// manifest.
Result<RemoteManifestModelEntry> parse_manifest_entry_json(std::string_view text);

std::string serialize_model_entry_json(const ModelEntry& e);
// Result of cmd_list_models / cmd_rescan_models: a compact array.
std::string serialize_model_entry_list_json(const std::vector<ModelEntry>& list);
std::string serialize_hardware_info(const HardwareInfo& h);
std::string serialize_download_progress(const ModelDownloadProgress& p);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

// Specializations must be declared before anything instantiates the codec for their type, which is
// why the tables stand in the header beside the types. These names are also stored in
// ".installed.json", so changing one affects files written earlier.
template <>
struct EnumDef<InstallOrigin> {
  // The count is written by hand. A row too many fails to compile, while a count above the number
  // of rows leaves value-initialized entries at the end.
  static constexpr std::array<EnumName<InstallOrigin>, 4> values{{
      {InstallOrigin::kBuiltin, "builtin"},
      {InstallOrigin::kDownloaded, "downloaded"},
      {InstallOrigin::kManualImport, "manual_import"},
      {InstallOrigin::kLocalScan, "local_scan"},
  }};
};

template <>
struct EnumDef<VerificationStatus> {
  static constexpr std::array<EnumName<VerificationStatus>, 3> values{{
      {VerificationStatus::kVerified, "verified"},
      {VerificationStatus::kUnverifiedCustom, "unverified_custom"},
      {VerificationStatus::kBuiltin, "builtin"},
  }};
};

template <>
struct EnumDef<ProviderKind> {
  // Rows follow the enumerator numbers, so kCuda = 3 stands at index 3. The other enum tables here
  // keep the same order.
  static constexpr std::array<EnumName<ProviderKind>, 5> values{{
      {ProviderKind::kCoreml, "coreml"},
      {ProviderKind::kMetal, "metal"},
      {ProviderKind::kDirectml, "directml"},
      {ProviderKind::kCuda, "cuda"},
      {ProviderKind::kCpu, "cpu"},
  }};
};

template <>
struct EnumDef<DownloadStage> {
  static constexpr std::array<EnumName<DownloadStage>, 6> values{{
      {DownloadStage::kDownloading, "downloading"},
      {DownloadStage::kVerifying, "verifying"},
      {DownloadStage::kExtracting, "extracting"},
      {DownloadStage::kDone, "done"},
      {DownloadStage::kError, "error"},
      {DownloadStage::kCancelled, "cancelled"},
  }};
};

// Ties JSON keys to members through member pointers, so the codec learns a member's type from the
// pointer. Rows built with optional() point at std::optional members, those built with required()
// at plain ones; the record tables below follow the same pairing.
template <>
struct RecordDef<InstalledModelMetadata> {
  static constexpr std::string_view name = "InstalledModelMetadata";
  static constexpr auto fields = std::make_tuple(
      required("modelId", &InstalledModelMetadata::model_id),
      required("installOrigin", &InstalledModelMetadata::install_origin),
      required("verificationStatus", &InstalledModelMetadata::verification_status),
      optional("sha256", &InstalledModelMetadata::sha256),
      required("primaryFile", &InstalledModelMetadata::primary_file),
      required("installedAt", &InstalledModelMetadata::installed_at),
      optional("sourceUrl", &InstalledModelMetadata::source_url));
};

template <>
struct RecordDef<HfTokenClassificationConfig> {
  static constexpr std::string_view name = "HfTokenClassificationConfig";
  // A single row, so the other settings in a package's "config.json" have no member to land in.
  static constexpr auto fields = std::make_tuple(
      optional("id2label", &HfTokenClassificationConfig::id2label));
};

template <>
struct RecordDef<RemoteManifestModelEntry> {
  static constexpr std::string_view name = "RemoteManifestModelEntry";
  static constexpr auto fields = std::make_tuple(
      optional("url", &RemoteManifestModelEntry::url),
      optional("sha256", &RemoteManifestModelEntry::sha256),
      optional("bytes", &RemoteManifestModelEntry::bytes),
      optional("filename", &RemoteManifestModelEntry::filename));
};

template <>
struct RecordDef<RemoteModelManifest> {
  static constexpr std::string_view name = "RemoteModelManifest";
  // The values of "models" are RemoteManifestModelEntry records, so the table above governs what
  // is read inside them.
  static constexpr auto fields = std::make_tuple(
      defaulted("version", &RemoteModelManifest::version),
      defaulted("models", &RemoteModelManifest::models));
};

// A member added to ModelEntry without a row here still takes part in operator== but does not
// reach the JSON, and the compiler gives no hint of it.
template <>
struct RecordDef<ModelEntry> {
  static constexpr std::string_view name = "ModelEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &ModelEntry::id),
      required("name", &ModelEntry::name),
      required("size", &ModelEntry::size),
      required("ramMb", &ModelEntry::ram_mb),
      required("runtime", &ModelEntry::runtime),
      required("badge", &ModelEntry::badge),
      required("badgeRec", &ModelEntry::badge_rec),
      required("desc", &ModelEntry::desc),
      required("installed", &ModelEntry::installed),
      required("enabled", &ModelEntry::enabled),
      optional("localPath", &ModelEntry::local_path),
      optional("installOrigin", &ModelEntry::install_origin),
      optional("verificationStatus", &ModelEntry::verification_status),
      required("downloadAvailable", &ModelEntry::download_available),
      optional("artifactFilename", &ModelEntry::artifact_filename),
      optional("expectedBytes", &ModelEntry::expected_bytes),
      optional("expectedSha256", &ModelEntry::expected_sha256),
      optional("installedAt", &ModelEntry::installed_at),
      required("engineReady", &ModelEntry::engine_ready),
      optional("engineNote", &ModelEntry::engine_note));
};

template <>
struct RecordDef<HardwareInfo> {
  static constexpr std::string_view name = "HardwareInfo";
  static constexpr auto fields = std::make_tuple(
      required("os", &HardwareInfo::os),
      required("arch", &HardwareInfo::arch),
      required("gpuAvailable", &HardwareInfo::gpu_available),
      optional("gpuName", &HardwareInfo::gpu_name),
      required("computePreference", &HardwareInfo::compute_preference),
      required("onnxProviderChain", &HardwareInfo::onnx_provider_chain),
      required("ggufProviderChain", &HardwareInfo::gguf_provider_chain),
      required("activeSummary", &HardwareInfo::active_summary));
};

template <>
struct RecordDef<ModelDownloadProgress> {
  static constexpr std::string_view name = "ModelDownloadProgress";
  // Byte counts go out as JSON numbers. A page that holds numbers as doubles keeps them exact up
  // to 2^53, far above the size of a model file.
  static constexpr auto fields = std::make_tuple(
      required("modelId", &ModelDownloadProgress::model_id),
      required("downloadedBytes", &ModelDownloadProgress::downloaded_bytes),
      optional("totalBytes", &ModelDownloadProgress::total_bytes),
      required("speedBytesPerSec", &ModelDownloadProgress::speed_bytes_per_sec),
      required("stage", &ModelDownloadProgress::stage),
      optional("error", &ModelDownloadProgress::error));
};

}  // namespace tr::model::codec
