/*
 * Checks how a department's shared word list passes between TOML text, a list of dictionary groups
 * and the one-line-per-group word-list text. `parse_department_toml` cleans the values and also
 * renders `dict_raw`, so the tests compare both forms of the same data. Terms the word-list text
 * could not hold unchanged are refused during import. `read_department_toml` takes a path instead
 * of text and puts the file's name in front of its errors; `serialize_department_toml` goes the
 * other way and does no cleaning.
 */
#include "profiles/department_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redactor/dictionary.h"
#include "testsupport/temp_dir.h"

namespace tr::profiles {
namespace {

using model::DictGroup;
using model::EntityCategory;

// Flattens groups to one string so a whole list can be compared at once. A group with primary a,
// alias b and category org gives "[a|b org]"; an automatically added one ends in " auto", and an
// empty list gives an empty string.
std::string group_text(const std::vector<DictGroup>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += "[" + g.primary;
    for (const auto& a : g.aliases) out += "|" + a;
    out += " " + std::string(model::entity_category_name(g.category)) + (g.auto_added ? " auto" : "") + "]";
  }
  return out;
}

// Cleaning trims each value and drops blank ones, but keeps duplicates: the whitelist " x ", "",
// "x" becomes x, x. An alias equal to its primary after trimming is dropped, while a repeated
// alias stays, hence "[a|b|b person]".
TEST(DepartmentListTest, ImportCleansAndRenders) {
  const struct {
    const char* name;
    const char* toml;
    // A text without a version key counts as version 1; other numbers are kept as given, with no
    // upper check at 7.
    uint32_t version;
    std::vector<std::string> whitelist;
    const char* groups;
    // The rendered text names the category by a single character and has no mark for `autoAdded`,
    // so that flag survives only in the groups.
    const char* dict_raw;
  } cases[] = {
      {"empty file", "", 1, {}, "", ""},
      {"only version", "version = 2\n", 2, {}, "", ""},
      {"version 7", "version = 7\nwhitelist = []\ndictionary = []\n", 7, {}, "", ""},
      {"whitelist cleaned", "whitelist = [\" x \", \"\", \"x\"]\n", 1, {"x", "x"}, "", ""},
      {"blank primary dropped, aliases cleaned",
       "[[dictionary]]\nprimary = \"  \"\ncategory = \"org\"\n\n"
       "[[dictionary]]\nprimary = \" a \"\naliases = [\" a \", \"\", \"b\", \"b\"]\ncategory = \"person\"\n",
       1, {}, "[a|b|b person]", "a | b | b => 人"},
      {"autoAdded kept, extra keys ignored",
       "comment = \"x\"\n[[dictionary]]\nprimary = \"c\"\ncategory = \"term\"\nautoAdded = true\nnote = 1\n", 1, {},
       "[c term auto]", "c => 词"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_department_toml(c.toml);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->whitelist, c.whitelist);
    EXPECT_EQ(group_text(got->dictionary), c.groups);
    EXPECT_EQ(got->dict_raw, c.dict_raw);
  }
}

// Syntax errors, wrong types and missing fields share one prefix, so a caller can treat them
// alike.
TEST(DepartmentListTest, ShapeErrorsUseTheParseText) {
  std::string deep_key(80000, 'a');
  for (size_t i = 1; i < deep_key.size(); i += 2) deep_key[i] = '.';
  const std::string bad[] = {
      deep_key + " = 1\n",  // a dotted key of 40,000 parts
      "version = -1\n",
      "[[dictionary]]\nprimary = \"a\"\n",                      // no category
      "[[dictionary]]\nprimary = \"a\"\ncategory = \"人\"\n",   // a character, not a name
      "[[dictionary]]\ncategory = \"org\"\n",                   // no primary
      "whitelist = \"x\"\n",
      "version = = 1\n",
  };
  for (const std::string& text : bad) {
    // The first text is over 80,000 bytes long, so the trace shows only its beginning.
    SCOPED_TRACE(text.substr(0, 40));
    auto got = parse_department_toml(text);
    ASSERT_FALSE(got.ok());
    // `rfind` with position 0 tests for a prefix. What follows is the parser's own wording and is
    // left open here.
    EXPECT_EQ(got.error().rfind("解析处室共享词库 TOML 失败: ", 0), 0u) << got.error();
  }
}

// Terms that would change meaning as word-list text are refused by name,
// never split or turned into comments.
TEST(DepartmentListTest, TermsTheWordListTextCannotHoldAreRefused) {
  const struct {
    const char* toml;
    // The term as the message quotes it. For a bad alias this is the alias itself, not the primary
    // of its group.
    const char* named;
  } cases[] = {
      {"[[dictionary]]\nprimary = \"#1 号楼\"\ncategory = \"org\"\n", "「#1 号楼」"},
      {"[[dictionary]]\nprimary = \"甲|乙\"\ncategory = \"org\"\n", "「甲|乙」"},
      {"[[dictionary]]\nprimary = \"甲\"\naliases = [\"A => B\"]\ncategory = \"org\"\n", "「A => B」"},
      {"[[dictionary]]\nprimary = \"第一行\\n第二行\"\ncategory = \"org\"\n", "「第一行\n第二行」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    auto got = parse_department_toml(c.toml);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), std::string("解析处室共享词库 TOML 失败: 词条不能以 # 开头，也不能含有 |、=> 或换行：") + c.named);
  }
  // An alias may begin with "#": only a line's first term makes a comment.
  auto alias = parse_department_toml("[[dictionary]]\nprimary = \"甲\"\naliases = [\"#2\"]\ncategory = \"org\"\n");
  ASSERT_TRUE(alias.ok()) << alias.error();
  EXPECT_EQ(alias->dict_raw, "甲 | #2 => 企");
  // Reading the rendered text back must give the same group, which shows that "#2" was not taken
  // for a comment. The empty second argument means no term is marked as automatically added.
  EXPECT_EQ(group_text(redactor::parse_dict_raw(alias->dict_raw, {})), "[甲|#2 org]");

  // Many refused terms: three are named, each by its beginning.
  std::string many;
  // Each primary is 60 letters and a bar, 61 characters in all, and is refused because of the bar.
  for (int i = 0; i < 5; ++i) many += "[[dictionary]]\nprimary = \"" + std::string(60, 'x') + "|\"\ncategory = \"org\"\n";
  auto got = parse_department_toml(many);
  ASSERT_FALSE(got.ok());
  // A long term is cut to its first 40 characters plus an ellipsis, so the bar itself no longer
  // shows. The final count of 5 covers all refused terms, including the three named.
  const std::string named = "「" + std::string(40, 'x') + "…」";
  EXPECT_EQ(got.error(), "解析处室共享词库 TOML 失败: 词条不能以 # 开头，也不能含有 |、=> 或换行：" + named + "、" + named +
                             "、" + named + " 等 5 个");
}

// Export as the command does it (word-list text parsed with the automatically
// added terms), then import the written file.
TEST(DepartmentListTest, ExportImportRoundTrip) {
  model::DepartmentConfig config;
  config.version = 1;
  config.whitelist = {"w"};
  // The second line gives no category, so c becomes a plain term, and its presence in the list of
  // added terms sets the automatic flag.
  config.dictionary = redactor::parse_dict_raw("a | b => 企\nc", {"c"});
  auto text = serialize_department_toml(config);
  ASSERT_TRUE(text.ok()) << text.error();
  // The version and whitelist must come before the first [[dictionary]] header, since TOML assigns
  // keys after a header to that table.
  EXPECT_EQ(text->rfind("version = 1\nwhitelist = [", 0), 0u) << *text;
  EXPECT_NE(text->find("[[dictionary]]"), std::string::npos);

  testing::TempDir dir;
  const auto path = dir.path() / "处室共享词库.toml";
  testing::write_test_file(path, *text);
  auto back = read_department_toml(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->version, 1u);
  EXPECT_EQ(back->whitelist, (std::vector<std::string>{"w"}));
  EXPECT_EQ(group_text(back->dictionary), "[a|b org][c term auto]");
  // The category that c received by default is now written out, so this text differs from the one
  // first parsed although the groups agree.
  EXPECT_EQ(back->dict_raw, "a | b => 企\nc => 词");

  model::DepartmentConfig empty;
  empty.whitelist = {" w ", "w"};  // written exactly as sent
  auto empty_text = serialize_department_toml(empty);
  ASSERT_TRUE(empty_text.ok());
  // An empty dictionary is still written as a key, so the file shows the full shape.
  EXPECT_NE(empty_text->find("dictionary = []"), std::string::npos) << *empty_text;
  auto empty_back = parse_department_toml(*empty_text);
  ASSERT_TRUE(empty_back.ok()) << empty_back.error();
  // The trimming happens on import: " w " was written with its spaces and comes back as w, next to
  // the existing w.
  EXPECT_EQ(empty_back->whitelist, (std::vector<std::string>{"w", "w"}));
  EXPECT_TRUE(empty_back->dictionary.empty());
}

TEST(DepartmentListTest, UnreadableFiles) {
  testing::TempDir dir;
  auto missing = read_department_toml(dir.path() / "none.toml");
  ASSERT_FALSE(missing.ok());
  // Only the file name appears in the message, not the folder it lies in.
  EXPECT_EQ(missing.error(), "「none.toml」读取 TOML 配置文件失败: 文件不存在 (os error 2)");
  testing::write_test_file(dir.path() / "bad.toml", "whitelist = [\"\xff\"]\n");
  auto not_utf8 = read_department_toml(dir.path() / "bad.toml");
  // Bytes that are not UTF-8 get their own message, with no line or column.
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), "「bad.toml」读取 TOML 配置文件失败: 文件不是 UTF-8 文本");
  // Text that is no TOML (a key file chosen by mistake, a broken line): where
  // the parser stopped, not its English words. Well-formed TOML that is
  // refused (a term, a type, a missing field) keeps its own reason.
  const struct {
    const char* file;
    const char* toml;
    const char* error;  // empty: checked by `reason` below
    const char* reason;
  } cases[] = {
      {"钥匙.qmap", "{\"v\":1,\"data\":\"QUJD\"}", "「钥匙.qmap」不是有效的 TOML 配置文件（第 1 行，第 1 列有误）", ""},
      {"open.toml", "version = 1\nwhitelist = [\"a\"\n", "「open.toml」不是有效的 TOML 配置文件（第 2 行，第 18 列有误）", ""},
      {"t.toml", "[[dictionary]]\nprimary = \"#a\"\ncategory = \"org\"\n",
       "「t.toml」解析处室共享词库 TOML 失败: 词条不能以 # 开头，也不能含有 |、=> 或换行：「#a」", ""},
      {"type.toml", "version = \"x\"\n", "", "invalid type: "},
      {"field.toml", "[[dictionary]]\nprimary = \"甲\"\n", "", "missing field `category`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_test_file(dir.path() / c.file, c.toml);
    auto got = read_department_toml(dir.path() / c.file);
    ASSERT_FALSE(got.ok());
    // A row with a full `error` is compared whole. The others hold parser wording, so only the
    // prefix and the telling fragment are checked.
    if (*c.error != '\0') {
      EXPECT_EQ(got.error(), c.error);
    } else {
      EXPECT_EQ(got.error().rfind(std::string("「") + c.file + "」解析处室共享词库 TOML 失败: ", 0), 0u) << got.error();
      EXPECT_NE(got.error().find(c.reason), std::string::npos) << got.error();
    }
  }
}

}  // namespace
}  // namespace tr::profiles
