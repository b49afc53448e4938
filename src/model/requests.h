// Request records of the document commands (decoded only): redaction batch,
// restore, and the two exports. Each decoder takes one command argument's
// JSON value: an object by key, an array by position; anything else fails
// with the invalid-type error expecting "struct <Name>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"
#include "model/rules.h"
#include "model/settings.h"

namespace tr::model {

struct DocInput {
  std::string id;
  std::string name;
  std::string content;

  bool operator==(const DocInput&) const = default;
};

struct RedactBatchRequest {
  std::vector<DocInput> docs;
  std::vector<std::string> whitelist;
  std::string dict_raw;
  std::vector<std::string> auto_dict_terms;
  RuleConfig rules;
  bool offline_model_enabled = false;
  // Not given: the command takes the saved settings. An empty list is given.
  std::optional<std::vector<std::string>> enabled_model_ids;
  std::optional<ComputePreference> compute_preference;
  std::vector<DictGroup> session_terms;  // defaulted: empty
  // The tokens the session already gave out (its mapping table); seeds the
  // batch's token allocation. Not given: numbering starts afresh.
  std::optional<std::vector<MappingEntry>> session_mappings;
  // The backend keeps the last table it was sent, under the name the page
  // gives it (`session_table_key`): a request whose table grew from that one
  // names it as `session_table_base` and sends only the added entries.
  std::optional<std::string> session_table_key;
  std::optional<std::string> session_table_base;

  bool operator==(const RedactBatchRequest&) const = default;
};

struct RestoreDocRequest {
  std::string doc_id;
  std::string ai_text;
  std::vector<MappingEntry> mappings;
  bool fuzzy_confirmed = false;

  bool operator==(const RestoreDocRequest&) const = default;
};

struct ExportRedactedItem {
  std::string name;
  std::string ext;                         // without the dot
  std::optional<std::string> source_path;  // not given: write the text alone
  std::string redacted_text;
  // The entries the document's current answer uses (what its preview
  // shows): the only originals its Office file has replaced. Not given:
  // the request's mappings.
  std::optional<std::vector<MappingEntry>> mappings;

  bool operator==(const ExportRedactedItem&) const = default;
};

struct ExportRedactedRequest {
  std::vector<ExportRedactedItem> items;
  // The session table: tokens the export's final check knows as tokens, and
  // the entries of an item that brings none of its own.
  std::vector<MappingEntry> mappings;
  bool auto_open_folder = false;
  std::optional<RuleConfig> rules;                      // not given: default RuleConfig
  std::optional<std::vector<std::string>> whitelist;    // not given: empty
  std::optional<bool> scrub_office_metadata;            // not given: saved setting
  // The word list the redaction ran with, for the export's final check; not
  // given: the check runs the pattern rules only.
  std::optional<std::string> dict_raw;
  // The session's terms the redaction ran with, for the same check; not
  // given: none.
  std::optional<std::vector<DictGroup>> session_terms;

  bool operator==(const ExportRedactedRequest&) const = default;
};

struct ExportRestoredItem {
  std::string doc_id;
  std::string name;
  std::string ext;
  std::optional<std::string> source_path;
  std::string ai_text;
  bool fuzzy_confirmed = false;

  bool operator==(const ExportRestoredItem&) const = default;
};

struct ExportRestoredRequest {
  std::vector<ExportRestoredItem> items;
  std::vector<MappingEntry> mappings;
  bool auto_open_folder = false;

  bool operator==(const ExportRestoredRequest&) const = default;
};

Result<DocInput> decode_doc_input_map(const Value& v);
Result<RedactBatchRequest> decode_redact_batch_request_map(const Value& v);
// The same, taking `v` apart: its texts are moved into the request.
Result<RedactBatchRequest> take_redact_batch_request_map(Value& v);
Result<RestoreDocRequest> decode_restore_doc_request_map(const Value& v);
// The `docs` argument of cmd_restore_batch: a JSON array of RestoreDocRequest.
Result<std::vector<RestoreDocRequest>> decode_restore_doc_request_list(const Value& v);
Result<ExportRedactedItem> decode_export_redacted_item_map(const Value& v);
Result<ExportRedactedRequest> decode_export_redacted_request_map(const Value& v);
Result<ExportRestoredItem> decode_export_restored_item_map(const Value& v);
Result<ExportRestoredRequest> decode_export_restored_request_map(const Value& v);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

template <>
struct RecordDef<DocInput> {
  static constexpr std::string_view name = "DocInput";
  static constexpr auto fields = std::make_tuple(
      required("id", &DocInput::id),
      required("name", &DocInput::name),
      required("content", &DocInput::content));
};

template <>
struct RecordDef<RedactBatchRequest> {
  static constexpr std::string_view name = "RedactBatchRequest";
  static constexpr auto fields = std::make_tuple(
      required("docs", &RedactBatchRequest::docs),
      required("whitelist", &RedactBatchRequest::whitelist),
      required("dictRaw", &RedactBatchRequest::dict_raw),
      required("autoDictTerms", &RedactBatchRequest::auto_dict_terms),
      required("rules", &RedactBatchRequest::rules),
      required("offlineModelEnabled", &RedactBatchRequest::offline_model_enabled),
      optional_defaulted("enabledModelIds", &RedactBatchRequest::enabled_model_ids),
      optional_defaulted("computePreference", &RedactBatchRequest::compute_preference),
      defaulted("sessionTerms", &RedactBatchRequest::session_terms),
      optional_defaulted("sessionMappings", &RedactBatchRequest::session_mappings),
      optional_defaulted("sessionTableKey", &RedactBatchRequest::session_table_key),
      optional_defaulted("sessionTableBase", &RedactBatchRequest::session_table_base));
};

template <>
struct RecordDef<RestoreDocRequest> {
  static constexpr std::string_view name = "RestoreDocRequest";
  static constexpr auto fields = std::make_tuple(
      required("docId", &RestoreDocRequest::doc_id),
      required("aiText", &RestoreDocRequest::ai_text),
      required("mappings", &RestoreDocRequest::mappings),
      required("fuzzyConfirmed", &RestoreDocRequest::fuzzy_confirmed));
};

template <>
struct RecordDef<ExportRedactedItem> {
  static constexpr std::string_view name = "ExportRedactedItem";
  static constexpr auto fields = std::make_tuple(
      required("name", &ExportRedactedItem::name),
      required("ext", &ExportRedactedItem::ext),
      optional("sourcePath", &ExportRedactedItem::source_path),
      required("redactedText", &ExportRedactedItem::redacted_text),
      optional_defaulted("mappings", &ExportRedactedItem::mappings));
};

template <>
struct RecordDef<ExportRedactedRequest> {
  static constexpr std::string_view name = "ExportRedactedRequest";
  static constexpr auto fields = std::make_tuple(
      required("items", &ExportRedactedRequest::items),
      required("mappings", &ExportRedactedRequest::mappings),
      required("autoOpenFolder", &ExportRedactedRequest::auto_open_folder),
      optional_defaulted("rules", &ExportRedactedRequest::rules),
      optional_defaulted("whitelist", &ExportRedactedRequest::whitelist),
      optional_defaulted("scrubOfficeMetadata", &ExportRedactedRequest::scrub_office_metadata),
      optional_defaulted("dictRaw", &ExportRedactedRequest::dict_raw),
      optional_defaulted("sessionTerms", &ExportRedactedRequest::session_terms));
};

template <>
struct RecordDef<ExportRestoredItem> {
  static constexpr std::string_view name = "ExportRestoredItem";
  static constexpr auto fields = std::make_tuple(
      required("docId", &ExportRestoredItem::doc_id),
      required("name", &ExportRestoredItem::name),
      required("ext", &ExportRestoredItem::ext),
      optional("sourcePath", &ExportRestoredItem::source_path),
      required("aiText", &ExportRestoredItem::ai_text),
      required("fuzzyConfirmed", &ExportRestoredItem::fuzzy_confirmed));
};

template <>
struct RecordDef<ExportRestoredRequest> {
  static constexpr std::string_view name = "ExportRestoredRequest";
  static constexpr auto fields = std::make_tuple(
      required("items", &ExportRestoredRequest::items),
      required("mappings", &ExportRestoredRequest::mappings),
      required("autoOpenFolder", &ExportRestoredRequest::auto_open_folder));
};

}  // namespace tr::model::codec
