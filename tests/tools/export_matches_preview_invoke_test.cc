// A redacted Office export says what its preview said, through
// build/tredaction-invoke as the page calls it: a small generated document
// is loaded, redacted with the page's rules and word list, exported with the
// entries of its own answer, and restored from the export.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commands/document_commands.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"
#include "model/json.h"
#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

using tr::model::Value;
using tr::testing::write_test_file;

const char kRules[] =
    "{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":false,"
    "\"placeholderStyle\":\"hex\",\"keepAmountUnit\":true}";

std::string json_text(const std::string& s) { return Value(s).to_json(); }

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto writer = tr::formats::ZipWriter::create();
  for (const auto& [name, content] : entries) EXPECT_TRUE(writer->add_file(name, content).ok());
  return *writer->finish();
}

// A Word document with one paragraph per line of `text`.
std::string word_package(const std::string& text) {
  std::string body;
  size_t start = 0;
  for (size_t end; start <= text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    body += "<w:p><w:r><w:t>" + text.substr(start, end - start) + "</w:t></w:r></w:p>";
  }
  return zip_bytes({{"word/document.xml", "<w:document xmlns:w=\"w\"><w:body>" + body + "</w:body></w:document>"}});
}

// A workbook of one sheet whose first row holds `cells` (their XML).
std::string workbook_package(const std::string& cells) {
  return zip_bytes({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"表\"/></sheets></workbook>"},
                    {"xl/worksheets/sheet1.xml",
                     "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                     "<row r=\"1\">" + cells + "</row></sheetData></worksheet>"}});
}

// Each cell's type ("" for a number) by its reference.
std::map<std::string, std::string> cell_types(const std::filesystem::path& workbook) {
  std::map<std::string, std::string> types;
  auto zip = tr::formats::ZipReader::open(workbook, "", "");
  EXPECT_TRUE(zip.ok());
  if (!zip.ok()) return types;
  const std::string sheet = *zip->read_text(*zip->find("xl/worksheets/sheet1.xml"));
  tr::formats::xml::Reader reader(sheet);
  for (auto ev = reader.next(); ev.ok() && ev->kind != tr::formats::xml::EventKind::kEnd; ev = reader.next()) {
    if (ev->kind != tr::formats::xml::EventKind::kStartTag || tr::formats::xml::local_name(ev->name) != "c") continue;
    std::string ref, type;
    for (const auto& a : tr::formats::xml::parse_attributes(ev->attributes)) {
      if (a.name == "r") ref = a.raw_value;
      if (a.name == "t") type = a.raw_value;
    }
    types[ref] = type;
  }
  return types;
}

// How often `text` occurs in the bytes of every entry of the package.
size_t occurrences_in_package(const std::filesystem::path& package, const std::string& text) {
  size_t count = 0;
  auto zip = tr::formats::ZipReader::open(package, "", "");
  EXPECT_TRUE(zip.ok());
  if (!zip.ok()) return 0;
  for (uint64_t i = 0; i < zip->entry_count(); ++i) {
    const std::string bytes = *zip->read_bytes(i);
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
  }
  return count;
}

size_t occurrences(const std::string& haystack, const std::string& text) {
  size_t count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++count;
  return count;
}

// One document and what its preview must show. Add a row for any new case:
// every row is exported and restored and checked the same way.
struct Case {
  const char* name;
  const char* ext;        // "docx": `content` is its paragraphs, one a line;
                          // "xlsx": `content` is the cells of its one row
  const char* content;
  const char* word_list;  // the page's word list (dictRaw)
  const char* preview;    // the text the preview shows
  const char* whitelist = "[]";  // the page's whitelist (JSON)
  bool detection = false;         // the built-in name detection on
};

class ExportMatchesPreviewTest : public tr::testing::InvokeFixture {
 protected:
  // The value of a command's "ok" answer; fails the test on any other.
  Value answer_of(const std::string& command, const std::string& args) {
    tr::testing::InvokeOutcome a = run_invoke({command, args});
    EXPECT_EQ(a.status, 0) << command << ": " << a.out << a.err;
    if (a.out.rfind("ok ", 0) != 0) {
      ADD_FAILURE() << command << ": " << a.out;
      return Value();
    }
    tr::Result<Value> parsed = Value::parse(a.out.substr(3));
    EXPECT_TRUE(parsed.ok()) << command;
    return parsed.ok() ? std::move(*parsed) : Value();
  }
  std::filesystem::path export_root() const { return home() / "岑昕文档脱敏专家/导出"; }
  void check(const Case& c, const std::string& stem);
};

const Case kCases[] = {
    // Number cells read as the number they hold, in any spelling Excel takes.
    {"number cell with a leading zero", "xlsx", "<c r=\"A1\"><v>013812345678</v></c>", "", "〔号01〕"},
    {"number cell with a plus sign", "xlsx", "<c r=\"A1\"><v>+13912345678</v></c>", "", "〔号01〕"},
    {"number cell with blanks around it", "xlsx", "<c r=\"A1\"><v> 13712345678 </v></c>", "", "〔号01〕"},
    {"number cells of every spelling beside text", "xlsx",
     "<c r=\"A1\"><v>+13912345678</v></c><c r=\"B1\"><v>013812345678</v></c>"
     "<c r=\"C1\" t=\"inlineStr\"><is><t>电话13912345678</t></is></c><c r=\"D1\"><v>0.13812345678</v></c>"
     "<c r=\"E1\"><v>320102198512310029</v></c>",
     "", "〔号01〕\n〔号02〕\n电话〔号01〕\n0.13812345678\n〔证01〕"},
    // A word-list term wherever the preview replaced it, whatever its category.
    {"word-list number inside a decimal", "docx", "比值3.13812345678，另见13812345678", "13812345678 => 号",
     "比值3.〔号01〕，另见〔号01〕"},
    {"word-list code glued to letters", "docx", "学号S2024001", "2024001 => 号", "学号S〔号01〕"},
    {"word-list amount", "docx", "合同金额5000万\n付款5000万元", "5000万 => 金", "合同金额〔金01〕\n付款〔金01〕元"},
    {"word-list number inside a number cell", "xlsx", "<c r=\"A1\"><v>3.13812345678</v></c><c r=\"B1\"><v>12024001</v></c>",
     "13812345678 => 号\n2024001 => 号", "3.〔号01〕\n1〔号02〕"},
    {"word-list amount in a cell", "xlsx", "<c r=\"A1\" t=\"inlineStr\"><is><t>合同金额5000万</t></is></c>",
     "5000万 => 金", "合同金额〔金01〕"},
    // A rule's original only where the rule finds it.
    {"address inside a longer dotted number", "docx", "主机10.1.2.3，版本号10.1.2.3.4", "",
     "主机〔网01〕，版本号10.1.2.3.4"},
    {"host name inside a longer one", "docx", "主机a.b.corp\n另见x.a.b.corp", "", "主机〔域01〕\n另见x.a.b.corp"},
    {"phone inside a decimal", "docx", "电话13812345678，比值0.13812345678", "", "电话〔号01〕，比值0.13812345678"},
    // The check never reads inside a token, and honours a whitelisted text
    // whole where a replacement cut it.
    {"a one-character term that is a token's category character", "docx", "电话13812345678，编号", "号 => 词",
     "电话〔号01〕，编〔词01〕"},
    {"a whitelisted text that a replacement cuts", "docx", "北辰科技13812345678", "北辰科技 => 企",
     "〔企01〕13812345678", "[\"科技13812345678\"]"},
    // Where a detected name and a word-list term overlap, the term is
    // replaced, in the export as in the preview.
    {"a detected name overlapping a word-list term", "docx", "联系人：张王\n张王建国来了", "王建国 => 人",
     "联系人：〔人01〕\n张〔人02〕来了", "[]", true},
    {"a detected name overlapping two word-list terms", "docx", "联系人：张王\n张王建国来了",
     "王建国 => 人\n建国 => 词", "联系人：〔人01〕\n张〔人02〕来了", "[]", true},
    {"a detected name overlapping two word-list terms in cells", "xlsx",
     "<c r=\"A1\" t=\"inlineStr\"><is><t>联系人：张王</t></is></c>"
     "<c r=\"B1\" t=\"inlineStr\"><is><t>张王建国来了</t></is></c>",
     "王建国 => 人\n建国 => 词", "联系人：〔人01〕\n张〔人02〕来了", "[]", true},
    {"phone number cell beside the same digits in a decimal", "xlsx",
     "<c r=\"A1\"><v>13812345678</v></c><c r=\"B1\"><v>0.13812345678</v></c>", "", "〔号01〕\n0.13812345678"},
};

// Exports and restores the document of row `c`, under file names of its own
// (`stem`); a failed assertion ends this row only.
void ExportMatchesPreviewTest::check(const Case& c, const std::string& stem) {
  {
    const std::string file_name = stem + "." + c.ext;
    const std::filesystem::path source = dir_.path() / "files" / file_name;
    const bool workbook = std::string(c.ext) == "xlsx";
    write_test_file(source, workbook ? workbook_package(c.content) : word_package(c.content));

    // What the page reads and what its redaction answers.
    auto loaded = tr::commands::load_document(source.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Value redacted = answer_of(
        "cmd_redact_batch",
        "{\"req\":{\"docs\":[{\"id\":\"d\",\"name\":" + json_text(file_name) + ",\"content\":" +
            json_text(loaded->content) + "}],\"whitelist\":" + c.whitelist + ",\"dictRaw\":" + json_text(c.word_list) +
            ",\"autoDictTerms\":[],\"rules\":" + kRules +
            ",\"offlineModelEnabled\":" + (c.detection ? "true" : "false") + "}}");
    const Value* results = redacted.find("results");
    ASSERT_TRUE(results != nullptr && results->as_array().size() == 1);
    const Value& result = results->as_array()[0];
    const std::string preview = result.find("redactedText")->as_string();
    EXPECT_EQ(preview, c.preview);
    const std::string own = result.find("mappings")->to_json();

    answer_of("cmd_export_redacted",
              "{\"req\":{\"items\":[{\"name\":" + json_text(file_name) + ",\"ext\":\"" + c.ext +
                  "\",\"sourcePath\":" + json_text(source.string()) + ",\"redactedText\":" + json_text(preview) +
                  ",\"mappings\":" + own + "}],\"mappings\":" + own + ",\"autoOpenFolder\":false,\"rules\":" +
                  kRules + ",\"whitelist\":" + c.whitelist + ",\"scrubOfficeMetadata\":true,\"dictRaw\":" +
                  json_text(c.word_list) +
                  "}}");
    const std::filesystem::path exported = export_root() / "已脱敏" / (stem + "_已脱敏." + c.ext);
    auto exported_text = tr::commands::load_document(exported.string());
    ASSERT_TRUE(exported_text.ok()) << exported_text.error();
    EXPECT_EQ(exported_text->content, preview);
    // An original stands in the package only where the preview left it.
    for (const Value& m : result.find("mappings")->as_array()) {
      const std::string& orig = m.find("orig")->as_string();
      EXPECT_EQ(occurrences_in_package(exported, orig), occurrences(preview, orig)) << orig;
    }

    answer_of("cmd_export_restored",
              "{\"req\":{\"items\":[{\"docId\":\"d\",\"name\":" + json_text(file_name) + ",\"ext\":\"" + c.ext +
                  "\",\"sourcePath\":" + json_text(exported.string()) + ",\"aiText\":" + json_text(preview) +
                  ",\"fuzzyConfirmed\":false}],\"mappings\":" + own + ",\"autoOpenFolder\":false}}");
    const std::filesystem::path restored = export_root() / "已还原" / (stem + "_已还原." + c.ext);
    auto restored_text = tr::commands::load_document(restored.string());
    ASSERT_TRUE(restored_text.ok()) << restored_text.error();
    EXPECT_EQ(restored_text->content, loaded->content);
    if (workbook) {
      EXPECT_EQ(cell_types(restored), cell_types(source));
    }
  }
}

TEST_F(ExportMatchesPreviewTest, ExportShowsThePreviewHoldsNoOtherOriginalAndRestoresTheSource) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    check(c, "c" + std::to_string(++n));
  }
}

// Formulas keep their references, names and operators: the rules that
// found the amount "$9" in a cell never run over "$B$9" in a formula, nor
// over a string literal that is a reference whole; a literal that is text
// is replaced as the cell is.
TEST_F(ExportMatchesPreviewTest, FormulasKeepTheirReferences) {
  const std::filesystem::path source = dir_.path() / "files" / "f.xlsx";
  write_test_file(source,
                  workbook_package("<c r=\"A1\" t=\"inlineStr\"><is><t>单价$9</t></is></c>"
                                   "<c r=\"B1\"><f>SUM($B$9,1)</f><v>10</v></c>"
                                   "<c r=\"C1\" t=\"str\"><f>INDIRECT(\"$B$9\")</f><v>x</v></c>"
                                   "<c r=\"D1\" t=\"str\"><f>\"单价$9\"&amp;A1</f><v>x</v></c>"));
  auto loaded = tr::commands::load_document(source.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const Value redacted = answer_of(
      "cmd_redact_batch", "{\"req\":{\"docs\":[{\"id\":\"d\",\"name\":\"f.xlsx\",\"content\":" +
                              json_text(loaded->content) + "}],\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[],"
                              "\"rules\":" + kRules + ",\"offlineModelEnabled\":false}}");
  const Value& result = redacted.find("results")->as_array().at(0);
  const std::string preview = result.find("redactedText")->as_string();
  const std::string own = result.find("mappings")->to_json();
  ASSERT_EQ(preview.find("单价$9"), std::string::npos) << preview;
  answer_of("cmd_export_redacted",
            "{\"req\":{\"items\":[{\"name\":\"f.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":" +
                json_text(source.string()) + ",\"redactedText\":" + json_text(preview) + ",\"mappings\":" + own +
                "}],\"mappings\":" + own + ",\"autoOpenFolder\":false,\"rules\":" + kRules +
                ",\"whitelist\":[],\"scrubOfficeMetadata\":true,\"dictRaw\":\"\"}}");
  const std::filesystem::path exported = export_root() / "已脱敏" / "f_已脱敏.xlsx";
  auto zip = tr::formats::ZipReader::open(exported, "", "");
  ASSERT_TRUE(zip.ok()) << zip.error();
  const std::string sheet = *zip->read_text(*zip->find("xl/worksheets/sheet1.xml"));
  EXPECT_NE(sheet.find("<f>SUM($B$9,1)</f>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<f>INDIRECT(\"$B$9\")</f>"), std::string::npos) << sheet;
  const std::string token = preview.substr(preview.find("单价") + std::string("单价").size());
  EXPECT_NE(sheet.find("<f>&quot;单价" + token.substr(0, token.find('\n')) + "&quot;&amp;A1</f>"), std::string::npos)
      << sheet;
}

}  // namespace
