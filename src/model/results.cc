#include "model/results.h"

#include <functional>
#include <type_traits>

#include "base/parallel.h"

namespace tr::model {

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The compact JSON of a large record, written in pieces on every core and
// joined once into a string of its exact size: the same text as one
// JsonWriter writing the whole record, without the copies of its growth.
// Records listed in kSplit are written field by field (their long strings and
// arrays each a piece of their own); other values go whole into the frame.
class PieceWriter {
 public:
  template <class R>
  void record(const R& v) {
    literal("{");
    bool first = true;
    std::apply([&](const auto&... f) { (field(v, f, &first), ...); }, codec::RecordDef<R>::fields);
    literal("}");
  }

  std::string join() {
    for_each_index(jobs_.size(), [&](size_t j) { jobs_[j](); });
    size_t total = 0;
    for (const Piece& p : pieces_) total += p.text.size() - 2 * p.trim;
    std::string out;
    out.reserve(total);
    for (const Piece& p : pieces_) out.append(p.text, p.trim, p.text.size() - 2 * p.trim);
    return out;
  }

 private:
  // Elements of an array per piece: small enough to be written in the caches.
  static constexpr size_t kChunk = 1024;
  // Strings at least this long are written by a job of their own.
  static constexpr size_t kLongString = 4096;

  struct Piece {
    std::string text;
    size_t trim = 0;  // bytes left out at both ends (a chunk's brackets)
  };

  template <class T>
  static constexpr bool kSplit = std::is_same_v<T, RedactBatchResult> || std::is_same_v<T, DocRedactionResult>;

  void literal(std::string_view s) {
    if (pieces_.empty() || !open_literal_) {
      pieces_.emplace_back();
      open_literal_ = true;
    }
    pieces_.back().text += s;
  }
  // A piece written later by `write`, which gets the piece's text.
  template <class F>
  void job(size_t trim, F&& write) {
    pieces_.push_back(Piece{{}, trim});
    open_literal_ = false;
    jobs_.emplace_back([this, index = pieces_.size() - 1, write = std::forward<F>(write)] {
      write(pieces_[index].text);
    });
  }

  template <class R, class M>
  void field(const R& v, const codec::FieldDef<R, M>& f, bool* first) {
    const M& m = v.*(f.member);
    if constexpr (codec::IsStdOptional<M>::value) {
      if (f.omit_when_absent && !m.has_value()) return;
    }
    std::string key = *first ? "" : ",";
    *first = false;
    append_json_string(key, f.key);
    key.push_back(':');
    literal(key);
    value(m);
  }

  template <class M>
  void value(const M& m) {
    if constexpr (kSplit<M>) {
      record(m);
    } else if constexpr (IsVector<M>::value) {
      using T = typename M::value_type;
      literal("[");
      if constexpr (kSplit<T>) {
        for (size_t i = 0; i < m.size(); ++i) {
          if (i > 0) literal(",");
          record(m[i]);
        }
      } else {
        for (size_t i = 0; i < m.size(); i += kChunk) {
          if (i > 0) literal(",");
          job(1, [&m, i](std::string& out) {
            JsonWriter w(false);
            w.begin_array();
            for (size_t k = i; k < std::min(m.size(), i + kChunk); ++k) codec::write_json(w, m[k]);
            w.end_array();
            out = w.take();
          });
        }
      }
      literal("]");
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (m.size() >= kLongString) {
        job(0, [&m](std::string& out) {
          out.reserve(m.size() + m.size() / 8 + 2);
          append_json_string(out, m);
        });
      } else {
        std::string text;
        append_json_string(text, m);
        literal(text);
      }
    } else {
      literal(codec::to_json(m));
    }
  }

  std::vector<Piece> pieces_;
  bool open_literal_ = false;
  std::vector<std::function<void()>> jobs_;
};

}  // namespace

std::string serialize_redact_batch_result(const RedactBatchResult& r) {
  PieceWriter w;
  w.record(r);
  return w.join();
}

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
