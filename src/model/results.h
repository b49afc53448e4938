// Result records of the redaction, restore, load, inspection and export
// commands (written only, compact JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"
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

  // Comparison is memberwise and covers `confidence`: absent differs from any present value, and a
  // NaN confidence makes a segment unequal even to its own copy.
  bool operator==(const TokenSegment&) const = default;
};

// Joining the plain texts and the tokens in order gives the redacted text.
using RedactSegment = std::variant<PlainSegment, TokenSegment>;

// Carries no token or original, only the text and its category. The same record appears at two
// levels, in each DocRedactionResult and again in RedactBatchResult.
struct DiscoveredTerm {
  std::string text;
  EntityCategory category = EntityCategory::kOrg;

  bool operator==(const DiscoveredTerm&) const = default;
};

// The first three counters follow the three MatchSource values. The fourth is not a further
// source: it concerns model occurrences alone, so it must not be added as if it were a separate
// layer.
struct LayerStats {
  uint64_t dict_count = 0;
  uint64_t regex_count = 0;
  uint64_t model_count = 0;
  uint64_t low_confidence_count = 0;  // model occurrences below 0.85

  bool operator==(const LayerStats&) const = default;
};

// `active_provider` starts as kCpu while `fell_back_to_cpu` starts false, so the provider alone
// does not tell a fallback from an ordinary CPU run; readers need the flag.
struct InferenceBackendInfo {
  std::string model_id;
  ProviderKind active_provider = ProviderKind::kCpu;
  bool fell_back_to_cpu = false;
  std::optional<std::string> fallback_reason;

  bool operator==(const InferenceBackendInfo&) const = default;
};

// The redacted text is held twice, whole and in pieces, and both must agree. For "Call Ann now"
// with "Ann" replaced by a token T, the segments are plain "Call ", token T with orig "Ann", and
// plain " now". Joined with the token they give "Call T now"; joined with `orig` they give the
// input back.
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

// Mappings and discovered terms exist both here and inside each element of `results`. The record
// does not derive one level from the other, so whoever fills it has to set both.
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
  // This is the piece that stands in the restored text; `orig` is carried along but not put in,
  // which is the difference from RestoredSegment.
  std::string raw;
  std::string expected_token;  // JSON key "expectedToken"
  std::string orig;

  bool operator==(const FuzzySegment&) const = default;
};

using RestoreSegment = std::variant<PlainSegment, RestoredSegment, FuzzySegment>;

// To rebuild `restored_text`, take `text` from plain pieces, `orig` from restored ones and `raw`
// from fuzzy ones, in order. A piece {token T, orig "Ann"} adds "Ann", whereas a fuzzy piece with
// raw "T?" adds "T?" unchanged.
struct DocRestoreResult {
  std::string doc_id;
  std::string restored_text;
  std::vector<RestoreSegment> segments;
  // Both counts are stored apart from `segments` and start at 0; the record does not compute them
  // from the pieces, so code that changes the list must update them too.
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
  // Separate from `items.size()`: a report whose items are filled but whose count is not set keeps
  // 0.
  uint64_t total_count = 0;

  bool operator==(const DocumentMetadataReport&) const = default;
};

struct LoadedDocument {
  std::string name;
  std::string ext;
  std::string path;
  std::string content;
  // A document can load and still carry a warning, so this is not the failure path. A load that
  // fails has no LoadedDocument at all and travels as the error side of Result.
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
// Takes the restore results of several documents as one list; the vector's order is the documents'
// order.
std::string serialize_doc_restore_result_list(const std::vector<DocRestoreResult>& list);
std::string serialize_document_metadata_report(const DocumentMetadataReport& r);
std::string serialize_document_metadata_report_list(
    const std::vector<DocumentMetadataReport>& list);
std::string serialize_loaded_document(const LoadedDocument& d);
// One load element: {"Ok":<LoadedDocument>} or {"Err":"<error text>"}.
std::string encode_result_json(const Result<LoadedDocument>& r);
// Each element is a success or an error of its own, in the form encode_result_json gives, so one
// document that fails to load does not discard those that did.
std::string encode_result_list_json(const std::vector<Result<LoadedDocument>>& list);
std::string serialize_layer_stats(const LayerStats& s);
std::string serialize_export_result(const ExportResult& r);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

// A record that is a member of a segment variant also declares a `tag`, which tells the
// alternatives apart in JSON. PlainSegment belongs to both variants, so "plain" must differ from
// the tags of both: "token" on one side, "restored" and "fuzzy" on the other.
template <>
struct RecordDef<PlainSegment> {
  static constexpr std::string_view name = "PlainSegment";
  static constexpr std::string_view tag = "plain";
  static constexpr auto fields = std::make_tuple(required("text", &PlainSegment::text));
};

template <>
struct RecordDef<TokenSegment> {
  static constexpr std::string_view name = "TokenSegment";
  static constexpr std::string_view tag = "token";
  // Same keys, in the same order, as MappingEntry in model/rules.h, plus the tag above.
  // `confidence` is the one field marked omitted_when_absent, which is what drops its key when
  // there is no value.
  static constexpr auto fields = std::make_tuple(
      required("token", &TokenSegment::token),
      required("orig", &TokenSegment::orig),
      required("category", &TokenSegment::category),
      required("source", &TokenSegment::source),
      optional_defaulted("confidence", &TokenSegment::confidence).omitted_when_absent());
};

template <>
struct RecordDef<DiscoveredTerm> {
  static constexpr std::string_view name = "DiscoveredTerm";
  static constexpr auto fields = std::make_tuple(
      required("text", &DiscoveredTerm::text),
      required("category", &DiscoveredTerm::category));
};

template <>
struct RecordDef<LayerStats> {
  static constexpr std::string_view name = "LayerStats";
  // Each entry ties a JSON key to a member pointer. Renaming a member without touching this list
  // fails to compile, but a changed key string compiles and silently changes the output that
  // readers depend on.
  static constexpr auto fields = std::make_tuple(
      required("dictCount", &LayerStats::dict_count),
      required("regexCount", &LayerStats::regex_count),
      required("modelCount", &LayerStats::model_count),
      required("lowConfidenceCount", &LayerStats::low_confidence_count));
};

template <>
struct RecordDef<InferenceBackendInfo> {
  static constexpr std::string_view name = "InferenceBackendInfo";
  // `fallbackReason` is declared without the omitted_when_absent mark that `confidence` has, so
  // leaving out its key is not requested here.
  static constexpr auto fields = std::make_tuple(
      required("modelId", &InferenceBackendInfo::model_id),
      required("activeProvider", &InferenceBackendInfo::active_provider),
      required("fellBackToCpu", &InferenceBackendInfo::fell_back_to_cpu),
      optional("fallbackReason", &InferenceBackendInfo::fallback_reason));
};

template <>
struct RecordDef<DocRedactionResult> {
  static constexpr std::string_view name = "DocRedactionResult";
  // The nested lists rely on the definitions of their element types: `segments` on the tagged
  // records of RedactSegment, `mappings` on MappingEntry, `discoveredTerms` on DiscoveredTerm. A
  // new member of DocRedactionResult is not serialized until it is listed here.
  static constexpr auto fields = std::make_tuple(
      required("docId", &DocRedactionResult::doc_id),
      required("redactedText", &DocRedactionResult::redacted_text),
      required("segments", &DocRedactionResult::segments),
      required("mappings", &DocRedactionResult::mappings),
      required("secretHits", &DocRedactionResult::secret_hits),
      required("discoveredTerms", &DocRedactionResult::discovered_terms),
      required("layerStats", &DocRedactionResult::layer_stats));
};

template <>
struct RecordDef<RedactBatchResult> {
  static constexpr std::string_view name = "RedactBatchResult";
  // `discoveredTerms` is also a key of each document inside `results`; the nesting level alone
  // distinguishes the batch list from a document's list.
  static constexpr auto fields = std::make_tuple(
      required("results", &RedactBatchResult::results),
      required("globalMappings", &RedactBatchResult::global_mappings),
      required("discoveredTerms", &RedactBatchResult::discovered_terms),
      required("activeInferenceBackends", &RedactBatchResult::active_inference_backends),
      required("modelWarnings", &RedactBatchResult::model_warnings));
};

template <>
struct RecordDef<RestoredSegment> {
  static constexpr std::string_view name = "RestoredSegment";
  static constexpr std::string_view tag = "restored";
  static constexpr auto fields = std::make_tuple(
      required("token", &RestoredSegment::token),
      required("orig", &RestoredSegment::orig));
};

template <>
struct RecordDef<FuzzySegment> {
  static constexpr std::string_view name = "FuzzySegment";
  static constexpr std::string_view tag = "fuzzy";
  // `expectedToken` is deliberately a different key from the `token` of a restored piece, since
  // here the token is only presumed and the text shows `raw`.
  static constexpr auto fields = std::make_tuple(
      required("raw", &FuzzySegment::raw),
      required("expectedToken", &FuzzySegment::expected_token),
      required("orig", &FuzzySegment::orig));
};

template <>
struct RecordDef<DocRestoreResult> {
  static constexpr std::string_view name = "DocRestoreResult";
  static constexpr auto fields = std::make_tuple(
      required("docId", &DocRestoreResult::doc_id),
      required("restoredText", &DocRestoreResult::restored_text),
      required("segments", &DocRestoreResult::segments),
      required("exactCount", &DocRestoreResult::exact_count),
      required("fuzzyCount", &DocRestoreResult::fuzzy_count));
};

template <>
struct RecordDef<MetadataItem> {
  static constexpr std::string_view name = "MetadataItem";
  static constexpr auto fields = std::make_tuple(
      required("kind", &MetadataItem::kind),
      required("label", &MetadataItem::label),
      required("detail", &MetadataItem::detail));
};

template <>
struct RecordDef<DocumentMetadataReport> {
  static constexpr std::string_view name = "DocumentMetadataReport";
  static constexpr auto fields = std::make_tuple(
      required("docPath", &DocumentMetadataReport::doc_path),
      required("docName", &DocumentMetadataReport::doc_name),
      required("items", &DocumentMetadataReport::items),
      required("totalCount", &DocumentMetadataReport::total_count));
};

template <>
struct RecordDef<LoadedDocument> {
  static constexpr std::string_view name = "LoadedDocument";
  // `warning` is the only field of this record that may be absent; an empty `content` is still a
  // value of a required field.
  static constexpr auto fields = std::make_tuple(
      required("name", &LoadedDocument::name),
      required("ext", &LoadedDocument::ext),
      required("path", &LoadedDocument::path),
      required("content", &LoadedDocument::content),
      optional("warning", &LoadedDocument::warning));
};

template <>
struct RecordDef<ExportResult> {
  static constexpr std::string_view name = "ExportResult";
  static constexpr auto fields = std::make_tuple(
      required("outputDir", &ExportResult::output_dir),
      required("exportedPaths", &ExportResult::exported_paths));
};

}  // namespace tr::model::codec
