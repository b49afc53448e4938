/*
 * Decodes document command arguments by handing each JSON value to the codec, which follows the
 * record's RecordDef fields. Despite the _map suffix, no function here tests for an object, so
 * arrays are read by position too, unlike the _map readers of profiles.cc.
 */
#include "model/requests.h"

namespace tr::model {

Result<DocInput> decode_doc_input_map(const Value& v) { return codec::decode_json<DocInput>(v); }

Result<RedactBatchRequest> decode_redact_batch_request_map(const Value& v) {
  return codec::decode_json<RedactBatchRequest>(v);
}

// Texts are moved out of v, so read whatever else is needed from it before this call.
Result<RedactBatchRequest> take_redact_batch_request_map(Value& v) { return codec::take_json<RedactBatchRequest>(v); }

Result<RestoreDocRequest> decode_restore_doc_request_map(const Value& v) {
  return codec::decode_json<RestoreDocRequest>(v);
}

Result<std::vector<RestoreDocRequest>> decode_restore_doc_request_list(const Value& v) {
  return codec::decode_json<std::vector<RestoreDocRequest>>(v);
}

Result<ExportRedactedItem> decode_export_redacted_item_map(const Value& v) {
  return codec::decode_json<ExportRedactedItem>(v);
}

Result<ExportRedactedRequest> decode_export_redacted_request_map(const Value& v) {
  return codec::decode_json<ExportRedactedRequest>(v);
}

Result<ExportRestoredItem> decode_export_restored_item_map(const Value& v) {
  return codec::decode_json<ExportRestoredItem>(v);
}

Result<ExportRestoredRequest> decode_export_restored_request_map(const Value& v) {
  return codec::decode_json<ExportRestoredRequest>(v);
}

}  // namespace tr::model
