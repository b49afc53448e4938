#include "model/results.h"

namespace tr::model {

std::string serialize_redact_batch_result(const RedactBatchResult& r) { return codec::to_json(r); }

std::string serialize_doc_restore_result(const DocRestoreResult& r) { return codec::to_json(r); }

std::string serialize_doc_restore_result_list(const std::vector<DocRestoreResult>& list) {
  return codec::to_json(list);
}

std::string serialize_document_metadata_report(const DocumentMetadataReport& r) { return codec::to_json(r); }

std::string serialize_document_metadata_report_list(const std::vector<DocumentMetadataReport>& list) {
  return codec::to_json(list);
}

std::string serialize_loaded_document(const LoadedDocument& d) { return codec::to_json(d); }

namespace {

void write_load_element(JsonWriter& w, const Result<LoadedDocument>& r) {
  w.begin_object();
  if (r.ok()) {
    w.key("Ok");
    codec::write_json(w, r.value());
  } else {
    w.key("Err");
    w.string(r.error());
  }
  w.end_object();
}

}  // namespace

std::string encode_result_json(const Result<LoadedDocument>& r) {
  JsonWriter w(false);
  write_load_element(w, r);
  return w.take();
}

std::string encode_result_list_json(const std::vector<Result<LoadedDocument>>& list) {
  JsonWriter w(false);
  w.begin_array();
  for (const Result<LoadedDocument>& r : list) write_load_element(w, r);
  w.end_array();
  return w.take();
}

std::string serialize_layer_stats(const LayerStats& s) { return codec::to_json(s); }

std::string serialize_export_result(const ExportResult& r) { return codec::to_json(r); }

}  // namespace tr::model
