// Result records of the redaction, restore, load, inspection and export
// commands (written only, compact JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"
#include "model/rules.h"

namespace tr::model {

// --- Redaction ---

// An unchanged stretch of text ("plain" piece of both segment unions).
struct PlainSegment {
  std::string text;

  bool operator==(const PlainSegment&) const = default;
};

// A replaced occurrence ("token" piece). `confidence` is left out of the JSON
// when absent and written null when not finite.
struct TokenSegment {
  std::string token;
  std::string orig;
  EntityCategory category = EntityCategory::kOrg;
  MatchSource source = MatchSource::kDict;
  std::optional<float> confidence;

  bool operator==(const TokenSegment&) const = default;
};

// Joining the plain texts and the tokens in order gives the redacted text.
using RedactSegment = std::variant<PlainSegment, TokenSegment>;

struct DiscoveredTerm {
  std::string text;
  EntityCategory category = EntityCategory::kOrg;

  bool operator==(const DiscoveredTerm&) const = default;
};

struct LayerStats {
  uint64_t dict_count = 0;
  uint64_t regex_count = 0;
  uint64_t model_count = 0;
  uint64_t low_confidence_count = 0;  // model occurrences below 0.85

  bool operator==(const LayerStats&) const = default;
};

struct InferenceBackendInfo {
  std::string model_id;
  ProviderKind active_provider = ProviderKind::kCpu;
  bool fell_back_to_cpu = false;
  std::optional<std::string> fallback_reason;

  bool operator==(const InferenceBackendInfo&) const = default;
};

struct DocRedactionResult {
  std::string doc_id;
  std::string redacted_text;
  std::vector<RedactSegment> segments;
  std::vector<MappingEntry> mappings;
  std::vector<std::string> secret_hits;
  std::vector<DiscoveredTerm> discovered_terms;
  LayerStats layer_stats;

  bool operator==(const DocRedactionResult&) const = default;
};

struct RedactBatchResult {
  std::vector<DocRedactionResult> results;
  std::vector<MappingEntry> global_mappings;
  std::vector<DiscoveredTerm> discovered_terms;
  std::vector<InferenceBackendInfo> active_inference_backends;
  std::vector<std::string> model_warnings;

  bool operator==(const RedactBatchResult&) const = default;
};

// --- Restore ---

// A token put back: stands in the restored text as `orig`.
struct RestoredSegment {
  std::string token;
  std::string orig;

  bool operator==(const RestoredSegment&) const = default;
};

// A suspected mark left as written (`raw`), taken for `expected_token`.
struct FuzzySegment {
  std::string raw;
  std::string expected_token;  // JSON key "expectedToken"
  std::string orig;

  bool operator==(const FuzzySegment&) const = default;
};

using RestoreSegment = std::variant<PlainSegment, RestoredSegment, FuzzySegment>;

struct DocRestoreResult {
  std::string doc_id;
  std::string restored_text;
  std::vector<RestoreSegment> segments;
  uint64_t exact_count = 0;
  uint64_t fuzzy_count = 0;

  bool operator==(const DocRestoreResult&) const = default;
};

// --- Documents ---

struct MetadataItem {
  std::string kind;  // "author", "last_modified_by", ..., "sheet_names"
  std::string label;
  std::string detail;

  bool operator==(const MetadataItem&) const = default;
};

struct DocumentMetadataReport {
  std::string doc_path;
  std::string doc_name;
  std::vector<MetadataItem> items;
  uint64_t total_count = 0;

  bool operator==(const DocumentMetadataReport&) const = default;
};

struct LoadedDocument {
  std::string name;
  std::string ext;
  std::string path;
  std::string content;
  std::optional<std::string> warning;

  bool operator==(const LoadedDocument&) const = default;
};

// Result of both export commands.
struct ExportResult {
  std::string output_dir;
  std::vector<std::string> exported_paths;

  bool operator==(const ExportResult&) const = default;
};

// --- Compact JSON writers ---

std::string serialize_redact_batch_result(const RedactBatchResult& r);
std::string serialize_doc_restore_result(const DocRestoreResult& r);
std::string serialize_doc_restore_result_list(const std::vector<DocRestoreResult>& list);
std::string serialize_document_metadata_report(const DocumentMetadataReport& r);
std::string serialize_document_metadata_report_list(
    const std::vector<DocumentMetadataReport>& list);
std::string serialize_loaded_document(const LoadedDocument& d);
// One load element: {"Ok":<LoadedDocument>} or {"Err":"<error text>"}.
std::string encode_result_json(const Result<LoadedDocument>& r);
std::string encode_result_list_json(const std::vector<Result<LoadedDocument>>& list);
std::string serialize_layer_stats(const LayerStats& s);
std::string serialize_export_result(const ExportResult& r);

}  // namespace tr::model
