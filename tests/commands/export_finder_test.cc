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
  const std::string words = "张三\n人01\n王五";
  struct Case {
    const char* text;
    bool with_rules;
    bool found;
  } cases[] = {
      {"联系人张三", true, true},
      {"联系人〔人01〕", true, false},           // "人01" stands only inside a token
      {"〔人01〕〔号01〕", true, false},
      {"〔人01〕：13812345678", true, true},    // a phone number after a token
      {"〔人01〕：13812345678", false, false},  // rules not asked for
      {"王五", true, false},                    // whitelisted
      {"〔未知01〕人01", true, true},             // not a token of the mapping
  };
  const formats::TextFinder finder = export_finder(words, model::RuleConfig{}, {"王五"}, mappings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(finder(c.text, c.with_rules), c.found);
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
