// A hostile Word document: 100 embedded documents, each a main part of about
// 15 MiB compressed some 300:1 (1.5 GiB of embedded content in a file of a
// few megabytes). Its export is refused by the export's budget before any
// embedded document is rewritten; this measures that refusal, against the
// export of the same document holding one embedded document.
// Another: one embedded document holding 100 parts of 16 MiB of zeros (1.6
// GiB in a file of some 10 KB), which a redacted export searches as bytes;
// its refusal is measured too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "formats/docx.h"
#include "formats/zip_archive.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEmbedded = 100;
constexpr size_t kMainPartBytes = size_t{15} << 20;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "embedded_budget_benchmark: %s\n", what);
    std::abort();
  }
}

std::string word_package(const std::string& body, int embedded, const std::string& inner) {
  auto writer = tr::formats::ZipWriter::create();
  check(writer.ok(), "zip writer");
  check(writer->add_file("[Content_Types].xml", "<Types/>").ok(), "add");
  check(writer->add_file("word/document.xml",
                         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                         "<w:body>" + body + "</w:body></w:document>", 9)
            .ok(),
        "add");
  for (int i = 0; i < embedded; ++i) {
    check(writer->add_file("word/embeddings/d" + std::to_string(i) + ".docx", inner).ok(), "add");
  }
  auto bytes = writer->finish();
  check(bytes.ok(), "finish");
  return std::move(*bytes);
}

// A Word package holding kZeroParts parts of 16 MiB of zeros.
constexpr int kZeroParts = 100;
std::string zero_parts_package(const std::string& body) {
  auto writer = tr::formats::ZipWriter::create();
  check(writer.ok(), "zip writer");
  check(writer->add_file("[Content_Types].xml", "<Types/>").ok(), "add");
  check(writer->add_file("word/document.xml",
                         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                         "<w:body>" + body + "</w:body></w:document>")
            .ok(),
        "add");
  const std::string zeros(size_t{16} << 20, '\0');
  for (int i = 0; i < kZeroParts; ++i) {
    check(writer->add_file("word/media/z" + std::to_string(i) + ".bin", zeros, 9).ok(), "add");
  }
  auto bytes = writer->finish();
  check(bytes.ok(), "finish");
  return std::move(*bytes);
}

struct Fixture {
  fs::path dir;
  fs::path hostile;
  fs::path common;

  fs::path binaries;

  Fixture() {
    dir = fs::temp_directory_path() / ("tr-embedded-bench-" + tr::random_uuid_v4());
    fs::create_directories(dir);
    const std::string paragraph = "<w:p><w:r><w:t>附件：岑昕科技有限公司</w:t></w:r></w:p>";
    std::string body;
    body.reserve(kMainPartBytes + paragraph.size());
    while (body.size() < kMainPartBytes) body += paragraph;
    const std::string inner = word_package(body, 0, "");
    hostile = dir / "hostile.docx";
    common = dir / "common.docx";
    check(tr::write_file_atomic(hostile, word_package(paragraph, kEmbedded, inner)).ok(), "write");
    const std::string small = word_package(paragraph, 0, "");
    binaries = dir / "binaries.docx";
    check(tr::write_file_atomic(binaries, word_package(paragraph, 1, zero_parts_package(paragraph))).ok(), "write");
    check(tr::write_file_atomic(common, word_package(paragraph, 1, small)).ok(), "write");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const tr::formats::SegmentTransform kIdentity = [](std::string_view s) { return std::string(s); };

void BM_HostileEmbeddedExportRefused(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    tr::Status s = tr::formats::write_docx(f.hostile, f.dir / "out.docx", kIdentity,
                                           tr::formats::OfficeExportOptions{.scrub = true, .redacted = true});
    check(!s.ok() && s.error().find("解压后共超过") != std::string::npos, "refused by the budget");
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(f.hostile));
}
BENCHMARK(BM_HostileEmbeddedExportRefused)->Unit(benchmark::kMillisecond);

// A redacted export with originals, which searches the parts it does not
// rewrite as XML.
void BM_HostileEmbeddedBinaryPartsRefused(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    tr::Status s = tr::formats::write_docx(
        f.binaries, f.dir / "out.docx", kIdentity,
        tr::formats::OfficeExportOptions{.scrub = true, .redacted = true, .originals = {"岑昕科技有限公司"}});
    check(!s.ok() && s.error().find("解压后共超过") != std::string::npos, "refused by the budget");  // new engine only
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(f.binaries));
}
BENCHMARK(BM_HostileEmbeddedBinaryPartsRefused)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OneEmbeddedDocumentExport(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    check(tr::formats::write_docx(f.common, f.dir / "out.docx", kIdentity,
                                  tr::formats::OfficeExportOptions{.scrub = true, .redacted = true})
              .ok(),
          "export");
  }
}
BENCHMARK(BM_OneEmbeddedDocumentExport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
