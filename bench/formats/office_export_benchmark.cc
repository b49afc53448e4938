// A redacted export of a Word document of 300 pages and of an Excel workbook
// of numbers and formulas (5,000 and 20,000 rows), as cmd_export_redacted
// makes it: the session table's transform, the final check's finder (word
// list and rules) and, with `originals:1`, the table's originals searched
// wherever no transform rewrites (markup, binary parts, formula literals).
// With `originals:0` the same export without them: the difference is what
// the search for originals costs.
//
// The session table comes from redacting the document's own text: about
// 1,000 entries (700 word-list terms, 300 phone numbers), every one of
// which occurs in the document. Only the writing of the package is timed.
//
// Run: scripts/bench.sh office_export   (or build/bench/office_export_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/memory.h"
#include "commands/document_commands.h"
#include "formats/docx.h"
#include "formats/xlsx.h"
#include "formats/zip_archive.h"
#include "redactor/dictionary.h"
#include "redactor/engine.h"
#include "restore/apply_mapping.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTerms = 700;
constexpr int kPhones = 300;
constexpr int kPages = 300;
constexpr int kParagraphsPerPage = 30;

// The program's allocator settings (set at its start): without them, the
// buffers of a large part come from fresh pages on every export, and page
// faults grow faster than the workbook.
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "office_export_benchmark: %s\n", what);
    std::abort();
  }
}

std::string term(int i) { return "岑昕项目" + std::to_string(1000 + i) + "号"; }
std::string phone(int i) { return std::to_string(13800000000LL + 7919LL * i); }

std::string word_list() {
  std::string out;
  for (int i = 0; i < kTerms; ++i) out += term(i) + "\n";
  return out;
}

// A folder of its own for the whole run, removed at exit.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tr-export-bench-" + tr::random_uuid_v4());
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& temp_dir() {
  static const TempDir dir;
  return dir.path;
}

void write_package(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto writer = tr::formats::ZipWriter::create();
  check(writer.ok(), "zip writer");
  for (const auto& [name, content] : entries) check(writer->add_file(name, content).ok(), "add entry");
  auto bytes = writer->finish();
  check(bytes.ok(), "finish");
  check(tr::write_file_atomic(path, *bytes).ok(), "write source");
}

fs::path make_docx() {
  std::string body;
  const char* fillers[] = {"本季度经营情况总体平稳，", "各部门按计划推进重点工作，", "请相关负责人于月底前提交材料，",
                           "会议纪要如下：", "预算执行率达到预期，"};
  int k = 0;
  for (int p = 0; p < kPages; ++p) {
    for (int q = 0; q < kParagraphsPerPage; ++q, ++k) {
      const std::string t = term(k % kTerms);
      body += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00D4E5F6\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
      body += "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hint=\"eastAsia\"/></w:rPr><w:t>" +
              std::string(fillers[k % 5]) + t.substr(0, 6) + "</w:t></w:r>";
      body += "<w:r><w:rPr><w:b/></w:rPr><w:t>" + t.substr(6) + "，联系电话 " + phone(k % kPhones) + "。" +
              fillers[(k + 2) % 5] + "</w:t></w:r></w:p>";
    }
    body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  }
  const fs::path path = temp_dir() / "report.docx";
  write_package(path, {{"[Content_Types].xml", "<Types/>"},
                       {"word/document.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
                        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                            body + "</w:body></w:document>"},
                       {"word/styles.xml", "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/"
                                           "wordprocessingml/2006/main\"><w:style w:styleId=\"a1\"><w:name "
                                           "w:val=\"Normal\"/></w:style></w:styles>"},
                       {"docProps/core.xml", "<cp:coreProperties><dc:title>季度报告</dc:title></cp:coreProperties>"}});
  return path;
}

// Per row: a term (shared string), a phone number and an amount as numbers,
// a formula over the amount and one with string literals.
fs::path make_xlsx(int rows) {
  std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < kTerms; ++i) strings += "<si><t>" + term(i) + "</t></si>";
  strings += "</sst>";
  std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    const std::string amount = std::to_string(1000 + r % 9000) + "." + std::to_string(r % 100);
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % kTerms) + "</v></c>";
    sheet += "<c r=\"B" + n + "\"><v>" + phone(r % kPhones) + "</v></c>";
    sheet += "<c r=\"C" + n + "\" s=\"1\"><v>" + amount + "</v></c>";
    sheet += "<c r=\"D" + n + "\"><f>C" + n + "*2+$C$1</f><v>" + amount + "</v></c>";
    sheet += "<c r=\"E" + n + "\" t=\"str\"><f>IF(C" + n + "&gt;5000,\"高\",\"低\")</f><v>低</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  const fs::path path = temp_dir() / ("book-" + std::to_string(rows) + ".xlsx");
  write_package(path, {{"[Content_Types].xml", "<Types/>"},
                       {"xl/workbook.xml",
                        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                        "<sheet name=\"数据\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                       {"xl/_rels/workbook.xml.rels",
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
                       {"xl/worksheets/sheet1.xml", sheet},
                       {"xl/sharedStrings.xml", strings}});
  return path;
}

// A document and what an export of it takes: the session table of its own
// redaction, and the options cmd_export_redacted builds from it.
struct Export {
  fs::path source;
  std::string ext;
  std::vector<tr::model::MappingEntry> mappings;
  const tr::model::RuleConfig rules;
  const tr::redactor::TextSet whitelist;  // the transform reads it
  tr::formats::SegmentTransform transform;
  tr::formats::OfficeExportOptions options;

  Export(fs::path path, std::string extension) : source(std::move(path)), ext(std::move(extension)) {
    auto loaded = tr::commands::load_document(source.string());
    check(loaded.ok(), "load");
    const std::string words = word_list();
    std::vector<tr::model::DocInput> docs = {{"d1", source.filename().string(), loaded->content}};
    tr::model::RedactBatchResult redacted =
        tr::redactor::redact_text(docs, {}, tr::redactor::parse_dict_raw(words, {}), rules, false, false, {}, {});
    mappings = redacted.results.front().mappings;
    transform = tr::restore::apply_mapping_closure(mappings, rules, whitelist);
    options.scrub = true;
    options.redacted = true;
    options.originals = tr::commands::export_originals(mappings, whitelist);
    options.finder = tr::commands::export_finder(words, rules, {}, mappings);
  }

  void write(bool with_originals) const {
    tr::formats::OfficeExportOptions o = options;
    if (!with_originals) o.originals.clear();
    const fs::path target = temp_dir() / ("out." + ext);
    tr::Status s = ext == "docx" ? tr::formats::write_docx(source, target, transform, o)
                                 : tr::formats::write_xlsx(source, target, transform, o);
    if (!s.ok()) std::fprintf(stderr, "%s\n", s.error().c_str());
    check(s.ok(), "export refused");
  }
};

const Export& docx_export() {
  static const Export e(make_docx(), "docx");
  return e;
}

const Export& xlsx_export(int rows) {
  static const Export small(make_xlsx(5000), "xlsx");
  static const Export large(make_xlsx(20000), "xlsx");
  return rows == 5000 ? small : large;
}

void report(benchmark::State& state, const Export& e, bool with_originals) {
  state.counters["mappings"] = static_cast<double>(e.mappings.size());
  state.counters["originals"] = with_originals ? static_cast<double>(e.options.originals.size()) : 0.0;
}

// Argument: originals (0 or 1).
void BM_ExportDocx300Pages(benchmark::State& state) {
  const Export& e = docx_export();
  check(e.mappings.size() >= 1000, "a session table of fewer than 1,000 entries");
  const bool with_originals = state.range(0) != 0;
  for (auto _ : state) e.write(with_originals);
  report(state, e, with_originals);
}
BENCHMARK(BM_ExportDocx300Pages)->ArgName("originals")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: rows, originals (0 or 1).
void BM_ExportXlsx(benchmark::State& state) {
  const Export& e = xlsx_export(static_cast<int>(state.range(0)));
  check(e.mappings.size() >= 1000, "a session table of fewer than 1,000 entries");
  const bool with_originals = state.range(1) != 0;
  for (auto _ : state) e.write(with_originals);
  report(state, e, with_originals);
}
BENCHMARK(BM_ExportXlsx)
    ->ArgNames({"rows", "originals"})
    ->ArgsProduct({{5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
