// The final check's finder of a redacted Office export.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/document_commands.h"
#include "formats/xlsx.h"
#include "formats/zip_archive.h"
#include "restore/apply_mapping.h"
#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

model::MappingEntry entry(std::string token, std::string orig) {
  model::MappingEntry m;
  m.token = std::move(token);
  m.orig = std::move(orig);
  return m;
}

// A workbook of the one entry `name` holding `content`, at `path`.
void write_workbook(const std::filesystem::path& path, const std::string& name, const std::string& content) {
  auto writer = formats::ZipWriter::create();
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->add_file(name, content).ok());
  auto bytes = writer->finish();
  ASSERT_TRUE(bytes.ok());
  testing::write_test_file(path, *bytes);
}

TEST(ExportFinderTest, FindsTermsAndRuleMatchesOutsideTheTokens) {
  const std::vector<model::MappingEntry> mappings = {entry("〔人01〕", "张三"), entry("〔号01〕", "13800138000"),
                                                     entry("【人0A】", "李四"), entry("〔企01〕", "北辰科技"),
                                                     entry("〔词01〕", "号")};
  const std::string words = "张三\n人01\n人0A\n王五\n电网 => 企\n北辰科技 => 企\n号 => 词";
  struct Case {
    const char* text;
    bool with_rules;
    const char* found;  // the finding; null: none
  } cases[] = {
      {"联系人张三", true, "张三"},
      {"联系人〔人01〕", true, nullptr},           // "人01" stands only inside a token
      {"〔人01〕〔号01〕", true, nullptr},
      {"〔人01〕：13812345678", true, "13812345678"},  // a phone number after a token
      {"〔人01〕：13812345678", false, nullptr},       // rules not asked for
      {"王五", true, nullptr},                        // whitelisted
      {"〔未知01〕人01", true, "人01"},                 // not a token of the mapping
      // Tokens of either bracket style; a closer of the other style, or one
      // past an opener's token, makes no token.
      {"【人0A】〔人01〕", true, nullptr},
      {"〔人01】", true, "人01"},
      {"〔人01张三〕", true, "人01"},
      {"〔〔人01〕【人0A】张三", true, "张三"},
      // Inside a whitelisted text nothing is found, as redaction finds
      // nothing there; the same words elsewhere are found.
      {"国家电网公司", true, nullptr},
      {"客服热线13800138000", true, nullptr},
      {"电网公司", true, "电网"},
      {"客服热线13800138000，热线13800138001", true, "13800138001"},
      {"张三在国家电网公司", true, "张三"},
      // A whitelisted text that a replacement cut is whole in the source:
      // what it holds is no finding.
      {"〔企01〕13812345678", true, nullptr},
      {"〔企01〕13812345679", true, "13812345679"},
      {"科技13812345678〔人01〕", true, nullptr},
      // A one-character term that is a token's category character: the
      // token is never read into.
      {"电话〔号01〕", true, nullptr},
      {"编号〔号01〕", true, "号"},
  };
  const formats::TextFinder finder = export_finder(
      words, model::RuleConfig{}, {"王五", "国家电网公司", "客服热线13800138000", "科技13812345678"}, mappings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> found = finder(c.text, c.with_rules);
    EXPECT_EQ(found.value_or("(none)"), c.found ? c.found : "(none)");
  }
  // Without the switch for organisations and people the word list takes no part.
  model::RuleConfig no_names;
  no_names.org_person = false;
  EXPECT_FALSE(export_finder(words, no_names, {}, mappings)("联系人张三", true));
  // Without a word list only the rules run.
  EXPECT_FALSE(export_finder(std::nullopt, model::RuleConfig{}, {}, mappings)("联系人张三", true));
}

// A workbook exported as cmd_export_redacted exports it: the rules do not
// run over the string literals of formulas (the reader never shows them, and
// a rule reads the "$9" of a cell reference as an amount); the word list and
// the session's originals are still looked for there.
TEST(ExportFinderTest, FormulaLiteralsAreSearchedForTermsAndOriginalsNotWithTheRules) {
  testing::TempDir dir;
  struct Case {
    const char* formula;
    const char* error;  // "": the export succeeds
  } cases[] = {
      {"INDIRECT(&quot;$B$9&quot;)", ""},
      {"IF(A2&gt;0,&quot;$100 13812345678&quot;,&quot;&quot;)", ""},
      {"&quot;联系人张三&quot;", "脱敏校验失败：「张三」仍在 公式（xl/worksheets/sheet1.xml）"},
      {"&quot;电话 13800138000&quot;", "脱敏校验失败：「13800138000」仍在 公式（xl/worksheets/sheet1.xml）"},
      // A token in a literal is never read into.
      {"&quot;电话〔号01〕&quot;", ""},
      {"&quot;编号〔号01〕&quot;", "脱敏校验失败：「号」仍在 公式（xl/worksheets/sheet1.xml）"},
  };
  // The item's own entries are none: its transform changes nothing, and the
  // check is left to find what the session's table and word list name.
  const std::vector<model::MappingEntry> session = {entry("〔人01〕", "张三"), entry("〔号01〕", "13800138000"),
                                                    entry("〔词01〕", "号")};
  const std::vector<model::MappingEntry> item;
  const model::RuleConfig rules;
  const redactor::TextSet whitelist;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const std::filesystem::path source = dir.path() / "book.xlsx";
    write_workbook(source, "xl/worksheets/sheet1.xml",
                   std::string("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><f>") + c.formula +
                       "</f><v>0</v></c></row></sheetData></worksheet>");
    formats::OfficeExportOptions options{.scrub = true,
                                         .redacted = true,
                                         .originals = export_originals(session, whitelist)};
    options.finder = export_finder(std::string("张三"), rules, {}, session);
    const Status s = formats::write_xlsx(source, dir.path() / "out.xlsx", restore::apply_mapping_closure(item, rules, whitelist),
                                         options);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error);
  }
}

// The name of a property the format defines, written among the custom ones,
// is the format's: a word-list term inside it is no finding. A name the
// author chose is searched.
TEST(ExportFinderTest, PropertyNamesTheFormatDefinesAreNoText) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    const char* error;  // "": the export succeeds
  } cases[] = {
      {"LinksUpToDate", ""},
      {"Company", ""},
      {"Links客户", "脱敏校验失败：「Links」仍在 文档属性（docProps/custom.xml）"},
  };
  const std::vector<model::MappingEntry> none;
  const model::RuleConfig rules;
  const redactor::TextSet whitelist;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path source = dir.path() / "book.xlsx";
    write_workbook(source, "docProps/custom.xml",
                   std::string("<Properties><property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" "
                               "name=\"") +
                       c.name + "\"><vt:bool>false</vt:bool></property></Properties>");
    formats::OfficeExportOptions options{.redacted = true};
    options.finder = export_finder(std::string("Links"), rules, {}, none);
    const Status s = formats::write_xlsx(source, dir.path() / "out.xlsx",
                                         restore::apply_mapping_closure(none, rules, whitelist), options);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error);
  }
}

}  // namespace
}  // namespace tr::commands
