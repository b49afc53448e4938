// Redacted exports as the page asks for them, measured against the length of
// what they check.
//
//  - BM_ExportRedactedText: cmd_export_redacted through the dispatcher with
//    one text, Markdown or CSV item of 10,000, 50,000 and 150,000 lines: the
//    item's text and the session table are those of the command's own
//    cmd_redact_batch answer (generated corpus, a 10,000-term word list,
//    every rule on). Its final check runs the word list and the rules over
//    the whole text; 4x the lines should cost about 4x.
//  - BM_RedactBatchText: cmd_redact_batch of the same texts, for scale: an
//    export should cost less than the redaction it exports.
//  - BM_ExportOfficeValueTokens: a Word paragraph and an Excel cell holding
//    8,000 and 32,000 names, exported with the finder and transform of
//    cmd_export_redacted: the final check reads one value of that many
//    tokens.
//
// The data and export folders are a fresh temporary folder. Wall-clock time:
// the machine's other load counts.
//
// Run: scripts/bench.sh export_command   (or build/bench/export_command_benchmark)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/data_root.h"
#include "base/memory.h"
#include "commands/dispatcher.h"
#include "commands/document_commands.h"
#include "formats/docx.h"
#include "formats/xlsx.h"
#include "formats/zip_archive.h"
#include "model/codec.h"
#include "model/json.h"
#include "model/requests.h"
#include "platform/fake_platform.h"
#include "redactor/corpus.h"
#include "redactor/engine.h"
#include "restore/apply_mapping.h"

namespace {

struct AnswerDoc {
  std::string redacted_text;
};
struct Answer {
  std::vector<AnswerDoc> results;
  std::vector<tr::model::MappingEntry> global_mappings;
};

}  // namespace

template <>
struct tr::model::codec::RecordDef<AnswerDoc> {
  static constexpr std::string_view name = "AnswerDoc";
  static constexpr auto fields = std::make_tuple(required("redactedText", &AnswerDoc::redacted_text));
};
template <>
struct tr::model::codec::RecordDef<Answer> {
  static constexpr std::string_view name = "Answer";
  static constexpr auto fields = std::make_tuple(required("results", &Answer::results),
                                                 required("globalMappings", &Answer::global_mappings));
};

namespace {

namespace fs = std::filesystem;

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "not benchmarking intended behaviour: %s\n", what);
    std::abort();
  }
}

// A data and documents folder of its own for the whole run, removed at exit.
struct Folders {
  fs::path dir;
  Folders() {
    char tmpl[] = "/tmp/tr-bench-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "no temporary folder");
    dir = tmpl;
    tr::set_data_root_for_testing(dir / ".tredaction");
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

tr::commands::Dispatcher& dispatcher() {
  static tr::platform::FakePlatform fake;
  static tr::commands::Dispatcher d = [] {
    fake.set_documents_dir(folders().dir / "documents");
    return tr::commands::Dispatcher(fake.platform());
  }();
  return d;
}

std::string call(const char* command, const std::string& args) {
  std::string body;
  bool ok = false;
  dispatcher().invoke(command, args, [&](tr::commands::CommandReply r) {
    ok = r.ok;
    body = std::move(r.body);
  });
  if (!ok) std::fprintf(stderr, "%s: %s\n", command, body.substr(0, 400).c_str());
  check(ok, "command refused");
  return body;
}

const tr::bench::Corpus& corpus() {
  static const tr::bench::Corpus c = tr::bench::make_corpus(size_t{24} << 20, 10000);
  return c;
}

std::string dict_raw() {
  std::string out;
  for (const std::string& term : corpus().terms) out += term + " => 企\n";
  return out;
}

constexpr const char* kRules =
    "{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":true,"
    "\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false}";

// `lines` lines of the corpus, one sentence each, in the form of `ext`.
std::string document(size_t lines, const std::string& ext) {
  const std::string& text = corpus().text;
  std::string out;
  size_t at = 0;
  for (size_t i = 0; i < lines; ++i) {
    size_t end = text.find("。", at);
    check(end != std::string::npos, "corpus too short");
    std::string sentence = text.substr(at, end + 3 - at);
    at = end + 3;
    std::erase(sentence, '\n');
    std::erase(sentence, ',');
    if (ext == "md") out += i % 20 == 0 ? "## " : "- ";
    if (ext == "csv") out += std::to_string(i) + ",";
    out += sentence;
    out += '\n';
  }
  return out;
}

std::string redact_args(const std::string& name, const std::string& text) {
  std::string args = "{\"req\":{\"docs\":[{\"id\":\"0\",\"name\":";
  tr::model::append_json_string(args, name);
  args += ",\"content\":";
  tr::model::append_json_string(args, text);
  args += "}],\"whitelist\":[],\"dictRaw\":";
  tr::model::append_json_string(args, dict_raw());
  args += ",\"autoDictTerms\":[],\"rules\":";
  args += kRules;
  args += ",\"offlineModelEnabled\":false,\"sessionTerms\":[]}}";
  return args;
}

struct TextCase {
  std::string redact;  // cmd_redact_batch arguments
  std::string exp;     // cmd_export_redacted arguments, from its answer
  size_t bytes = 0;
};

const TextCase& text_case(size_t lines, const std::string& ext) {
  static std::map<std::pair<size_t, std::string>, TextCase> cases;
  auto [it, fresh] = cases.try_emplace({lines, ext});
  if (!fresh) return it->second;
  TextCase& c = it->second;
  const std::string text = document(lines, ext);
  c.bytes = text.size();
  c.redact = redact_args("doc." + ext, text);
  tr::Result<Answer> answer = tr::model::codec::parse_json<Answer>(call("cmd_redact_batch", c.redact));
  check(answer.ok() && answer->results.size() == 1, "redaction answer");
  check(answer->global_mappings.size() > 100, "few findings");
  tr::model::ExportRedactedRequest req;
  tr::model::ExportRedactedItem item;
  item.name = "doc." + ext;
  item.ext = ext;
  item.redacted_text = answer->results[0].redacted_text;
  req.items.push_back(std::move(item));
  req.mappings = std::move(answer->global_mappings);
  req.whitelist = std::vector<std::string>{};
  req.dict_raw = dict_raw();
  tr::Result<tr::model::RuleConfig> rules = tr::model::codec::parse_json<tr::model::RuleConfig>(kRules);
  check(rules.ok(), "rules");
  req.rules = *rules;
  c.exp = "{\"req\":" + tr::model::codec::to_json(req) + "}";
  return c;
}

const char* const kExts[] = {"txt", "md", "csv"};

// Arguments: lines, kind (0 text, 1 Markdown, 2 CSV).
void BM_ExportRedactedText(benchmark::State& state) {
  const TextCase& c = text_case(static_cast<size_t>(state.range(0)), kExts[state.range(1)]);
  const fs::path out = folders().dir / "documents";
  for (auto _ : state) {
    std::string answer = call("cmd_export_redacted", c.exp);
    benchmark::DoNotOptimize(answer.data());
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    state.ResumeTiming();
  }
  state.counters["text_bytes"] = static_cast<double>(c.bytes);
}
BENCHMARK(BM_ExportRedactedText)
    ->ArgNames({"lines", "kind"})
    ->ArgsProduct({{10000, 50000, 150000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument: lines (a text item).
void BM_RedactBatchText(benchmark::State& state) {
  const TextCase& c = text_case(static_cast<size_t>(state.range(0)), "txt");
  for (auto _ : state) {
    std::string answer = call("cmd_redact_batch", c.redact);
    benchmark::DoNotOptimize(answer.data());
  }
}
BENCHMARK(BM_RedactBatchText)->ArgName("lines")->Arg(150000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A session table of 500 organisations and a source holding `tokens` of
// their names in one value (a Word paragraph, or an Excel shared string).
struct OfficeCase {
  fs::path source;
  std::vector<tr::model::MappingEntry> mappings;
};

std::string package(const std::string& part, const std::string& xml) {
  auto writer = tr::formats::ZipWriter::create();
  check(writer.ok(), "zip writer");
  check(writer->add_file("[Content_Types].xml", "<Types/>").ok(), "add");
  check(writer->add_file(part, xml).ok(), "add");
  auto bytes = writer->finish();
  check(bytes.ok(), "finish");
  return std::move(*bytes);
}

const OfficeCase& office_case(size_t tokens, bool word) {
  static std::map<std::pair<size_t, bool>, OfficeCase> cases;
  auto [it, fresh] = cases.try_emplace({tokens, word});
  if (!fresh) return it->second;
  OfficeCase& c = it->second;
  constexpr size_t kNames = 500;
  for (size_t i = 0; i < kNames; ++i) {
    char token[32];
    std::snprintf(token, sizeof token, "〔企%03zX〕", i + 1);
    tr::model::MappingEntry m;
    m.token = token;
    m.orig = corpus().terms[i];
    c.mappings.push_back(std::move(m));
  }
  std::string value;
  for (size_t i = 0; i < tokens; ++i) value += corpus().terms[i % kNames] + "、";
  c.source = folders().dir / ((word ? "para" : "cell") + std::to_string(tokens) + (word ? ".docx" : ".xlsx"));
  const std::string bytes =
      word ? package("word/document.xml",
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                     "<w:p><w:r><w:t>" + value + "</w:t></w:r></w:p></w:body></w:document>")
           : package("xl/sharedStrings.xml", "<sst><si><t>" + value + "</t></si></sst>");
  std::FILE* f = std::fopen(c.source.c_str(), "wb");
  check(f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0,
        "write source");
  return c;
}

// Arguments: tokens, kind (0 Word paragraph, 1 Excel cell).
void BM_ExportOfficeValueTokens(benchmark::State& state) {
  const bool word = state.range(1) == 0;
  const OfficeCase& c = office_case(static_cast<size_t>(state.range(0)), word);
  const tr::model::RuleConfig rules;
  const tr::redactor::TextSet whitelist;
  std::string words;
  for (const tr::model::MappingEntry& m : c.mappings) words += m.orig + "\n";
  const fs::path target = folders().dir / (word ? "out.docx" : "out.xlsx");
  for (auto _ : state) {
    tr::formats::OfficeExportOptions options{
        .scrub = true, .redacted = true, .originals = tr::commands::export_originals(c.mappings, whitelist)};
    options.finder = tr::commands::export_finder(words, rules, {}, c.mappings);
    const tr::formats::SegmentTransform transform = tr::restore::apply_mapping_closure(c.mappings, rules, whitelist);
    const tr::Status s = word ? tr::formats::write_docx(c.source, target, transform, options)
                              : tr::formats::write_xlsx(c.source, target, transform, options);
    if (!s.ok()) std::fprintf(stderr, "%s\n", s.error().c_str());
    check(s.ok(), "export");
  }
}
BENCHMARK(BM_ExportOfficeValueTokens)
    ->ArgNames({"tokens", "kind"})
    ->ArgsProduct({{8000, 32000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
