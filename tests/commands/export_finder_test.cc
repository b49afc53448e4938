// The final check's finder of a redacted Office export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/document_commands.h"

namespace tr::commands {
namespace {

model::MappingEntry entry(std::string token, std::string orig) {
  model::MappingEntry m;
  m.token = std::move(token);
  m.orig = std::move(orig);
  return m;
}

TEST(ExportFinderTest, FindsTermsAndRuleMatchesOutsideTheTokens) {
  const std::vector<model::MappingEntry> mappings = {entry("〔人01〕", "张三"), entry("〔号01〕", "13800138000")};
  const std::string words = "张三\n人01\n王五\n电网 => 企";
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
      // Inside a whitelisted text nothing is found, as redaction finds
      // nothing there; the same words elsewhere are found.
      {"国家电网公司", true, nullptr},
      {"客服热线13800138000", true, nullptr},
      {"电网公司", true, "电网"},
      {"客服热线13800138000，热线13800138001", true, "13800138001"},
      {"张三在国家电网公司", true, "张三"},
  };
  const formats::TextFinder finder =
      export_finder(words, model::RuleConfig{}, {"王五", "国家电网公司", "客服热线13800138000"}, mappings);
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

}  // namespace
}  // namespace tr::commands
