// A generated 100-page Word document: text extraction, redaction (pattern
// rules and a 1,000-term word list) and the rewrite of the package with the
// mapping re-applied, against a plain re-zip of the same package (every
// entry decompressed and compressed again with the writer's options).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/memory.h"  // new engine only
#include "formats/docx.h"
#include "formats/zip_archive.h"
#include "redactor/engine.h"
#include "redactor/span.h"
#include "restore/apply_mapping.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);  // new engine only

namespace fs = std::filesystem;
using tr::formats::SegmentTransform;

// 100 pages of 30 paragraphs give 3,000 text paragraphs, each holding one term and one phone
// number, plus one page-break paragraph per page.
constexpr int kPages = 100;
constexpr int kParagraphsPerPage = 30;
constexpr int kTerms = 1000;

// Works in every build type, unlike assert. std::abort runs no static destructors, so the
// fixture's folder stays on disk after a failed check.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "docx_benchmark: %s\n", what);
    std::abort();
  }
}

// term(7) is 岑昕项目1007号. With i from 0 to 999 the number has four digits and each term is 19 bytes
// of UTF-8; the closing 号 keeps one term from being found inside another.
std::string term(int i) { return "岑昕项目" + std::to_string(1000 + i) + "号"; }

struct Fixture {
  fs::path dir;
  fs::path source;
  std::vector<tr::model::DictGroup> groups;

  Fixture() {
    // The random part of the name keeps two runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("tr-docx-bench-" + tr::random_uuid_v4());
    fs::create_directories(dir);
    source = dir / "report.docx";
    for (int i = 0; i < kTerms; ++i) {
      groups.push_back(tr::model::DictGroup{term(i), {}, tr::model::EntityCategory::kProject, false});
    }
    // A fixed seed makes the terms, phone numbers, fillers and image bytes the same on every run,
    // so timings can be compared. Adding or reordering rng() calls changes the whole document
    // after that point.
    std::mt19937 rng(42);
    std::string body;
    body.reserve(4 << 20);
    const char* fillers[] = {"本季度经营情况总体平稳，", "各部门按计划推进重点工作，", "请相关负责人于月底前提交材料，",
                             "会议纪要如下：", "预算执行率达到预期，"};
    for (int p = 0; p < kPages; ++p) {
      for (int k = 0; k < kParagraphsPerPage; ++k) {
        // Runs split where an editor would split them: mid-term, mid-number.
        std::string t = term(static_cast<int>(rng() % kTerms));
        // The random part lies between 10000000 and 99999998, so it has eight digits and the
        // number has the eleven of a mobile number.
        std::string phone = "138" + std::to_string(10000000 + rng() % 89999999);
        body += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
        // Six bytes are the first two characters of the term, three bytes each in UTF-8: 岑昕项目1007号
        // splits into 岑昕 here and 项目1007号 in the next run. A cut that is not a multiple of three
        // within the Chinese prefix would leave invalid UTF-8 in both runs.
        body += "<w:r><w:rPr><w:rFonts w:hint=\"eastAsia\"/></w:rPr><w:t>" + std::string(fillers[rng() % 5]) +
                t.substr(0, 6) + "</w:t></w:r>";
        // The phone number is cut after five digits: 13812345678 leaves 13812 in this run and
        // 345678 in the next.
        body += "<w:r><w:rPr><w:b/></w:rPr><w:t>" + t.substr(6) + "由张伟负责，电话 " + phone.substr(0, 5) +
                "</w:t></w:r>";
        body += "<w:r><w:t xml:space=\"preserve\">" + phone.substr(5) + " " + fillers[rng() % 5] +
                "</w:t></w:r></w:p>";
      }
      body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    }
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
        body + "</w:body></w:document>";
    // Random bytes barely compress, so this entry costs the packing real work and keeps its size,
    // while the 64 KiB of spaces in styles.xml shrink to almost nothing.
    std::string image(256 << 10, '\0');
    for (char& c : image) c = static_cast<char>(rng());
    auto writer = tr::formats::ZipWriter::create();
    check(writer.ok(), "zip writer");
    check(writer->add_file("[Content_Types].xml", "<Types/>").ok(), "add");
    check(writer->add_file("word/document.xml", document).ok(), "add");
    check(writer->add_file("word/styles.xml", "<w:styles>" + std::string(64 << 10, ' ') + "</w:styles>").ok(), "add");
    // Puts a word-list term, in one unsplit run, into a part other than the main document.
    check(writer->add_file("word/header1.xml", "<w:hdr><w:p><w:r><w:t>" + term(7) + "</w:t></w:r></w:p></w:hdr>").ok(), "add");
    check(writer->add_file("word/media/image1.png", image).ok(), "add");
    check(writer->add_file("docProps/core.xml", "<cp:coreProperties><dc:creator>张伟</dc:creator></cp:coreProperties>").ok(), "add");
    auto bytes = writer->finish();
    check(bytes.ok(), "finish");
    check(tr::write_file_atomic(source, *bytes).ok(), "write source");
  }
  ~Fixture() {
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // runs at exit.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Redacts the text as a batch of one document, with the fixture's word list and default rules;
  // the single result is that document's.
  tr::model::DocRedactionResult redact(const std::string& text) const {
    std::vector<tr::model::DocInput> docs = {{"d1", "report.docx", text}};
    tr::model::RedactBatchResult r =
        tr::redactor::redact_text(docs, {}, groups, tr::model::RuleConfig{}, false, false, {}, {});
    return r.results.front();
  }
};

// Destroyed at exit, which removes its folder.
const Fixture& fixture() {
  // Built on the first call. Each benchmark calls fixture() before its loop, so generating the
  // document is not timed.
  static const Fixture f;
  return f;
}

// Decompresses every entry and writes it again with the writer's options.
void plain_rezip(const fs::path& source, const fs::path& target) {
  auto reader = tr::formats::ZipReader::open(source, "", "");
  check(reader.ok(), "open");
  auto writer = tr::formats::ZipWriter::create();
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto name = reader->entry_name(i);
    auto bytes = reader->read_bytes(i);
    check(name.ok() && bytes.ok(), "read entry");
    check(writer->add_file(*name, std::move(*bytes)).ok(), "add entry");
  }
  auto out = writer->finish();
  check(out.ok(), "finish");
  auto file = tr::formats::OutputFile::create(target);
  // The && chain stops at the first failure, so commit() runs only after a successful write.
  check(file.ok() && file->write(*out).ok() && file->commit().ok(), "commit");
}

void BM_PlainRezip(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) plain_rezip(f.source, f.dir / "rezip.docx");
  // The size of the compressed source, not of the text inside it.
  state.counters["bytes"] = static_cast<double>(fs::file_size(f.source));
}
BENCHMARK(BM_PlainRezip)->Unit(benchmark::kMillisecond);

void BM_ExtractText(benchmark::State& state) {
  const Fixture& f = fixture();
  size_t size = 0;
  for (auto _ : state) {
    auto text = tr::formats::read_docx_text(f.source);
    check(text.ok(), "extract");
    size = text->size();
  }
  state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ExtractText)->Unit(benchmark::kMillisecond);

// The redaction of the extracted text alone (the engine's share of the road).
void BM_Redact(benchmark::State& state) {
  const Fixture& f = fixture();
  // Extracted once, before the loop, so that only the redaction is timed.
  const std::string text = *tr::formats::read_docx_text(f.source);
  for (auto _ : state) {
    tr::model::DocRedactionResult redacted = f.redact(text);
    benchmark::DoNotOptimize(redacted);
  }
}
BENCHMARK(BM_Redact)->Unit(benchmark::kMillisecond);

// The package rewrite alone: every part parsed and written, no text changed.
void BM_RewriteIdentity(benchmark::State& state) {
  const Fixture& f = fixture();
  SegmentTransform identity = [](std::string_view s) { return std::string(s); };
  for (auto _ : state) {
    check(tr::formats::write_docx(f.source, f.dir / "identity.docx", identity, true).ok(), "rewrite");
  }
}
BENCHMARK(BM_RewriteIdentity)->Unit(benchmark::kMillisecond);

void BM_RewriteWithMapping(benchmark::State& state) {
  const Fixture& f = fixture();
  // Extraction and redaction happen once, before the loop; the iterations time only the rewrite
  // that applies the finished mapping.
  const tr::model::DocRedactionResult redacted = f.redact(*tr::formats::read_docx_text(f.source));
  const tr::model::RuleConfig rules;
  // Declared before the transform that reads it, so it is destroyed after it.
  const tr::redactor::TextSet whitelist;
  SegmentTransform transform = tr::restore::apply_mapping_closure(redacted.mappings, rules, whitelist);
  for (auto _ : state) {
    check(tr::formats::write_docx(f.source, f.dir / "rewritten.docx", transform, true).ok(), "rewrite");
  }
  state.counters["mappings"] = static_cast<double>(redacted.mappings.size());
}
BENCHMARK(BM_RewriteWithMapping)->Unit(benchmark::kMillisecond);

// The export's own options: properties scrubbed and every written entry
// checked for originals left (older trees: scrubbing only).
#define TR_BENCH_EXPORT_OPTIONS tr::formats::OfficeExportOptions{.scrub = true, .redacted = true}  // new engine only
#ifndef TR_BENCH_EXPORT_OPTIONS
// Used only when the define above is absent; write_docx then gets a plain true, as in the two
// rewrite benchmarks.
#define TR_BENCH_EXPORT_OPTIONS true
#endif

// The whole export road: extract, redact, rewrite.
void BM_ExtractRedactRewrite(benchmark::State& state) {
  const Fixture& f = fixture();
  const tr::model::RuleConfig rules;
  const tr::redactor::TextSet whitelist;
  const fs::path out = f.dir / "redacted.docx";
  for (auto _ : state) {
    auto text = tr::formats::read_docx_text(f.source);
    check(text.ok(), "extract");
    // Redaction and transform are rebuilt in each iteration because their cost is part of the road
    // measured here.
    tr::model::DocRedactionResult redacted = f.redact(*text);
    SegmentTransform transform = tr::restore::apply_mapping_closure(redacted.mappings, rules, whitelist);
    check(tr::formats::write_docx(f.source, out, transform, TR_BENCH_EXPORT_OPTIONS).ok(), "rewrite");
  }
  // The exported text is the redacted text: nothing sensitive survives.
  auto exported = tr::formats::read_docx_text(out);
  // Runs after the loop, untimed, on the file left by the last iteration.
  check(exported.ok(), "read back");
  for (int i = 0; i < kTerms; ++i) check(exported->find(term(i)) == std::string::npos, "a word-list term survives");
  // An empty export would pass the search for surviving terms too; requiring a project token shows
  // that replacement took place.
  check(exported->find("〔项") != std::string::npos, "no token in the exported document");
}
BENCHMARK(BM_ExtractRedactRewrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
