/*
 * Pins the compact JSON written for redaction, restore, metadata and export results. Structs are
 * filled by hand and the output is compared with full literal text, which fixes member order, key
 * names, escaping and how absent values appear. The large-batch test instead compares the
 * serializer with codec::to_json under different thread counts, since its output may be written in
 * pieces. Absent values are not treated alike: confidence loses its key, while warning and
 * fallbackReason are written as null.
 */
#include "model/results.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/parallel.h"

namespace tr::model {
namespace {

TEST(RedactBatchResultWriter, WholeBatchCompact) {
  DocRedactionResult doc;
  doc.doc_id = "d1";
  doc.redacted_text = "〔企01〕〔人01〕签约";
  // One segment of each shape: a token without confidence, a token with one, and plain text. The
  // "kind" member in the output is what tells them apart.
  doc.segments = {
      TokenSegment{"〔企01〕", "华东分公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt},
      TokenSegment{"〔人01〕", "张三", EntityCategory::kPerson, MatchSource::kModel, 0.9f},
      PlainSegment{"签约"},
  };
  doc.mappings = {MappingEntry{"〔企01〕", "华东分公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt}};
  doc.secret_hits = {"机密"};
  doc.discovered_terms = {DiscoveredTerm{"张三", EntityCategory::kPerson}};
  doc.layer_stats = LayerStats{1, 0, 1, 0};

  RedactBatchResult r;
  r.results = {doc};
  // The batch-level lists are copies made here by hand; the writer puts out what each field holds
  // and merges nothing from the documents.
  r.global_mappings = doc.mappings;
  r.discovered_terms = doc.discovered_terms;
  // One backend has a reason and the other none, to show that the key stays with null in the
  // second.
  r.active_inference_backends = {InferenceBackendInfo{"ner", ProviderKind::kCpu, true, "回退"},
                                 InferenceBackendInfo{"corvane", ProviderKind::kCpu, false, std::nullopt}};
  r.model_warnings = {"w\"1"};

  EXPECT_EQ(serialize_redact_batch_result(r),
            R"({"results":[{"docId":"d1","redactedText":"〔企01〕〔人01〕签约","segments":[)"
            R"({"kind":"token","token":"〔企01〕","orig":"华东分公司","category":"org","source":"dict"},)"
            R"({"kind":"token","token":"〔人01〕","orig":"张三","category":"person","source":"model","confidence":0.9},)"
            R"({"kind":"plain","text":"签约"}],)"
            R"("mappings":[{"token":"〔企01〕","orig":"华东分公司","category":"org","source":"dict"}],)"
            R"("secretHits":["机密"],"discoveredTerms":[{"text":"张三","category":"person"}],)"
            R"("layerStats":{"dictCount":1,"regexCount":0,"modelCount":1,"lowConfidenceCount":0}}],)"
            R"("globalMappings":[{"token":"〔企01〕","orig":"华东分公司","category":"org","source":"dict"}],)"
            R"("discoveredTerms":[{"text":"张三","category":"person"}],)"
            R"("activeInferenceBackends":[{"modelId":"ner","activeProvider":"cpu","fellBackToCpu":true,)"
            R"("fallbackReason":"回退"},{"modelId":"corvane","activeProvider":"cpu","fellBackToCpu":false,)"
            R"("fallbackReason":null}],"modelWarnings":["w\"1"]})");

  // Empty lists keep their keys and are written as [], so a reader can count on all five members.
  EXPECT_EQ(serialize_redact_batch_result(RedactBatchResult{}),
            R"({"results":[],"globalMappings":[],"discoveredTerms":[],"activeInferenceBackends":[],"modelWarnings":[]})");
}

// Large answers are written in pieces on several threads: the text is the
// one a single writer gives, whatever the thread count, across chunk and
// long-string boundaries, escapes and empty lists included.
TEST(RedactBatchResultWriter, LargeBatchSameAsOneWriter) {
  RedactBatchResult r;
  // Document 0 has no segments, document 1 has 5000 and document 2 has 10000, two per round.
  // Empty, medium and large lists thus stand side by side in one batch.
  for (int d = 0; d < 3; ++d) {
    DocRedactionResult doc;
    doc.doc_id = "doc\"" + std::to_string(d);
    for (int i = 0; i < 2500 * d; ++i) {
      const std::string token = "〔企" + std::to_string(i) + "〕";
      // Newline, tab, quotes and a control character in each piece make the escaped length differ
      // from the raw one, so sizes worked out from unescaped text would not fit.
      doc.segments.push_back(PlainSegment{"第" + std::to_string(i) + "行\n\t\"x\"\x01"});
      // The two remainders run out of step, so source and confidence vary independently: i = 8
      // gives a dict token with 0.6, and i = 9 a model token with no confidence.
      doc.segments.push_back(TokenSegment{token, "公司" + std::to_string(i), EntityCategory::kOrg,
                                          i % 2 ? MatchSource::kModel : MatchSource::kDict,
                                          i % 3 ? std::optional<float>(0.5f + i % 7 / 10.0f) : std::nullopt});
      doc.redacted_text += "第" + std::to_string(i) + "行\n\t\"x\"\x01" + token;
      if (i % 2 == 0) doc.mappings.push_back(MappingEntry{token, "公司" + std::to_string(i), EntityCategory::kOrg,
                                                          MatchSource::kDict, std::nullopt});
    }
    // Only document 1 has secret hits, so the list goes from empty to filled and back to empty
    // across the batch.
    doc.secret_hits = d == 1 ? std::vector<std::string>{"机密", "绝密"} : std::vector<std::string>{};
    doc.layer_stats = LayerStats{static_cast<uint64_t>(d), 2, 3, 4};
    // Mappings must be copied before doc is moved into the results on the next line, which leaves
    // it without dependable contents.
    r.global_mappings.insert(r.global_mappings.end(), doc.mappings.begin(), doc.mappings.end());
    r.results.push_back(std::move(doc));
  }
  // A long string with nothing to escape, followed by one made up of quotes alone: 6000 quotes
  // become 12000 characters of output.
  r.discovered_terms = {DiscoveredTerm{std::string(5000, 'a'), EntityCategory::kPerson}};
  r.model_warnings = {std::string(6000, '"')};
  const std::string expected = codec::to_json(r);
  // One thread and four threads must both match the same reference, which was built once before
  // the loop.
  for (size_t threads : {1, 4}) {
    set_parallel_threads(threads);
    EXPECT_EQ(serialize_redact_batch_result(r), expected) << threads << " threads";
  }
  // Without this the count of four would carry over to tests that run later in the same process.
  // The loop uses EXPECT, so a mismatch does not skip this line.
  set_parallel_threads(0);
}

// Covers the ways a confidence can end a token object: no key at all, a number, or null.
TEST(RedactBatchResultWriter, TokenConfidenceForms) {
  struct Case {
    std::optional<float> confidence;
    const char* tail;  // what follows "source":"regex"
  };
  // 0.92f is written with the fewest digits that identify the float, not as the widened double
  // 0.9200000166893005. A whole number keeps its ".0". JSON has no NaN or infinity, so both become
  // null, unlike an absent value, whose key is left out.
  const Case cases[] = {
      {std::nullopt, "}"},
      {0.92f, R"(,"confidence":0.92})"},
      {1.0f, R"(,"confidence":1.0})"},
      {std::numeric_limits<float>::quiet_NaN(), R"(,"confidence":null})"},
      {std::numeric_limits<float>::infinity(), R"(,"confidence":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    DocRedactionResult doc;
    doc.segments = {TokenSegment{"t", "o", EntityCategory::kPhone, MatchSource::kRegex, c.confidence}};
    RedactBatchResult r;
    r.results = {doc};
    const std::string json = serialize_redact_batch_result(r);
    // Each tail includes the closing brace. For the absent case this proves that nothing follows
    // "source"; without the brace the piece would also match an object that does have a
    // confidence.
    const std::string piece = std::string(R"({"kind":"token","token":"t","orig":"o","category":"phone","source":"regex")") + c.tail;
    EXPECT_NE(json.find(piece), std::string::npos) << json;
  }
}

TEST(DocRestoreResultWriter, SegmentKindsAndList) {
  DocRestoreResult r;
  r.doc_id = "d";
  r.restored_text = "华东 【企 01】 x";
  // The pieces spell out restored_text in order: the restored original, a space, the raw fuzzy
  // spelling, then " x". In this sample the fuzzy match is still in its raw form in the text, and
  // the original it stands for is carried by the segment.
  r.segments = {RestoredSegment{"〔企01〕", "华东"}, PlainSegment{" "},
                FuzzySegment{"【企 01】", "〔企01〕", "华东"}, PlainSegment{" x"}};
  // The counts are set by hand and not derived from the segments by the writer.
  r.exact_count = 1;
  r.fuzzy_count = 1;
  const std::string one = serialize_doc_restore_result(r);
  EXPECT_EQ(one,
            R"({"docId":"d","restoredText":"华东 【企 01】 x","segments":[)"
            R"({"kind":"restored","token":"〔企01〕","orig":"华东"},{"kind":"plain","text":" "},)"
            R"({"kind":"fuzzy","raw":"【企 01】","expectedToken":"〔企01〕","orig":"华东"},)"
            R"({"kind":"plain","text":" x"}],"exactCount":1,"fuzzyCount":1})");
  EXPECT_EQ(serialize_doc_restore_result_list({}), "[]");
  // A list is the single-result texts joined by commas without spaces, so the string checked above
  // serves for both elements.
  EXPECT_EQ(serialize_doc_restore_result_list({r, r}), "[" + one + "," + one + "]");
}

TEST(DocumentResultWriters, LoadElementsMetadataAndExport) {
  LoadedDocument a{"a.pdf", "pdf", "/tmp/a.pdf", "text\u0001", "文字版 PDF"};
  LoadedDocument c{"c.txt", "txt", "c.txt", "", std::nullopt};
  // The failure sits between two successes, to show that one unreadable file becomes an "Err"
  // element in its own place and does not stop the list.
  const std::vector<Result<LoadedDocument>> list = {a, Error("暂不支持的文件格式: .exe"), c};
  EXPECT_EQ(encode_result_json(list[1]), R"({"Err":"暂不支持的文件格式: .exe"})");
  EXPECT_EQ(encode_result_json(list[2]),
            R"({"Ok":{"name":"c.txt","ext":"txt","path":"c.txt","content":"","warning":null}})");
  EXPECT_EQ(encode_result_list_json(list),
            R"([{"Ok":{"name":"a.pdf","ext":"pdf","path":"/tmp/a.pdf","content":"text\u0001","warning":"文字版 PDF"}},)"
            R"({"Err":"暂不支持的文件格式: .exe"},)"
            R"({"Ok":{"name":"c.txt","ext":"txt","path":"c.txt","content":"","warning":null}}])");
  EXPECT_EQ(encode_result_list_json({}), "[]");

  // Backslashes in the Windows path are doubled in the output, whereas the forward slashes of the
  // other paths are left unescaped.
  DocumentMetadataReport m{"C:\\docs\\a.docx", "a.docx", {MetadataItem{"author", "作者", "作者：张三"}}, 1};
  EXPECT_EQ(serialize_document_metadata_report_list({m}),
            R"([{"docPath":"C:\\docs\\a.docx","docName":"a.docx","items":[{"kind":"author","label":"作者",)"
            R"("detail":"作者：张三"}],"totalCount":1}])");
  EXPECT_EQ(serialize_document_metadata_report(DocumentMetadataReport{"p", "n", {}, 0}),
            R"({"docPath":"p","docName":"n","items":[],"totalCount":0})");

  EXPECT_EQ(serialize_export_result(ExportResult{"/e/已脱敏", {"/e/已脱敏/a.docx", "/e/已脱敏/b.md"}}),
            R"({"outputDir":"/e/已脱敏","exportedPaths":["/e/已脱敏/a.docx","/e/已脱敏/b.md"]})");
  // Zero counts are written out and not omitted.
  EXPECT_EQ(serialize_layer_stats(LayerStats{}),
            R"({"dictCount":0,"regexCount":0,"modelCount":0,"lowConfidenceCount":0})");
}

}  // namespace
}  // namespace tr::model
