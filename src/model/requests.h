// Request records of the document commands (decoded only): redaction batch,
// restore, and the two exports. Each decoder takes one command argument's
// JSON value: an object by key, an array by position; anything else fails
// with the invalid-type error expecting "struct <Name>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/rules.h"
#include "model/settings.h"

namespace tr::model {

class Value;  // model/json.h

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

  bool operator==(const ExportRedactedItem&) const = default;
};

struct ExportRedactedRequest {
  std::vector<ExportRedactedItem> items;
  std::vector<MappingEntry> mappings;
  bool auto_open_folder = false;
  std::optional<RuleConfig> rules;                      // not given: default RuleConfig
  std::optional<std::vector<std::string>> whitelist;    // not given: empty
  std::optional<bool> scrub_office_metadata;            // not given: saved setting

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
Result<RestoreDocRequest> decode_restore_doc_request_map(const Value& v);
// The `docs` argument of cmd_restore_batch: a JSON array of RestoreDocRequest.
Result<std::vector<RestoreDocRequest>> decode_restore_doc_request_list(const Value& v);
Result<ExportRedactedItem> decode_export_redacted_item_map(const Value& v);
Result<ExportRedactedRequest> decode_export_redacted_request_map(const Value& v);
Result<ExportRestoredItem> decode_export_restored_item_map(const Value& v);
Result<ExportRestoredRequest> decode_export_restored_request_map(const Value& v);

}  // namespace tr::model
