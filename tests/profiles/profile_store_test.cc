/*
 * Drives the pack store through its public functions and checks both the returned records and the
 * files left on disk. The fixture tests write pack files by hand or through the store into a data
 * folder of their own, then list, load, save, rename, delete or import. They share small helpers
 * that flatten a listing to one string, create a pack and find files by prefix. The last two tests
 * fork processes that work on one data folder at once, and check that no save is lost and no name
 * is given out twice.
 */
#include "profiles/profile_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "profiles/profile_files.h"
#include "testsupport/temp_dir.h"

namespace tr::profiles {
namespace {

namespace fs = std::filesystem;
using model::RedactionProfile;

// The leading :: on the base class matters: inside tr, plain testing:: means tr::testing, the home
// of the file helpers and ScopedDataRoot, and not gtest's namespace.
class ProfileStoreTest : public ::testing::Test {
 protected:
  // Only a path. The folder need not exist yet, and two tests rely on it still being absent at
  // their end.
  fs::path data() const { return root_.root(); }
  // A pack lives in the file named after its id, so a test can plant or look up a pack without
  // going through the store. The id is joined as given, with no check.
  fs::path pack_file(const std::string& id) const { return data() / "profiles" / (id + ".json"); }

  // "id:name" of every listed pack, in list order.
  std::string listing() {
    // A failed listing is recorded as a test failure and gives "", so the caller's comparison
    // fails too and the test still runs on. Entries are joined by one blank, as in "default:通用
    // p_good:好".
    auto list = list_profiles(data());
    EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error());
    std::string out;
    if (!list.ok()) return out;
    for (const auto& s : *list) out += (out.empty() ? "" : " ") + s.id + ":" + s.name;
    return out;
  }

  // Creates a pack with no word lists. The function returns a value, so it cannot use ASSERT_*,
  // which needs a void function; a failure is recorded and an empty record comes back.
  RedactionProfile created(const std::string& name) {
    auto p = create_profile(data(), name, std::nullopt, std::nullopt);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? *p : RedactionProfile{};
  }

  // Files in the pack folder whose names start with `prefix`.
  std::vector<fs::path> kept_files(const std::string& prefix) const {
    std::vector<fs::path> out;
    // directory_iterator throws on a folder that does not exist, so a missing pack folder is
    // answered with no files.
    if (!fs::exists(data() / "profiles")) return out;
    for (const auto& e : fs::directory_iterator(data() / "profiles")) {
      // rfind with position 0 can match only at the start of the name, which makes this a
      // starts-with test.
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // gtest builds a new fixture object for each test, so every test begins with its own root and
  // sees no packs of another.
  testing::ScopedDataRoot root_;
};

TEST_F(ProfileStoreTest, FreshFolderListsOnlyTheDefaultPackAndWritesNothing) {
  auto list = list_profiles(data());
  ASSERT_TRUE(list.ok()) << list.error();
  // The default pack is listed although no file backs it.
  ASSERT_EQ(list->size(), 1u);
  const auto& d = (*list)[0];
  EXPECT_EQ(d.id, "default");
  EXPECT_EQ(d.name, "通用");
  EXPECT_TRUE(d.is_default);
  EXPECT_EQ(d.dict_count, 0u);
  EXPECT_EQ(d.whitelist_count, 0u);
  // Nothing was ever saved, so there is no time stamp to show.
  EXPECT_EQ(d.updated_at, "");
  // Listing must not create the data folder as a side effect when there is nothing to migrate.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ProfileStoreTest, LegacyWordListSeedsTheDefaultPackOnce) {
  testing::write_test_file(data() / "dictionary.json",
                           "{\"version\":1,\"dictRaw\":\"甲公司\\n乙 => 人\",\"whitelist\":[\" w \"]}");
  auto list = list_profiles(data());
  ASSERT_TRUE(list.ok()) << list.error();
  // The escaped \\n reaches the JSON as a line break, so the word list has two lines, "甲公司" and "乙
  // => 人", and each counts as one entry.
  EXPECT_EQ((*list)[0].dict_count, 2u);
  ASSERT_TRUE(fs::exists(pack_file("default")));
  auto def = load_profile(data(), "default");
  ASSERT_TRUE(def.ok());
  // A normal save would trim this to "w"; the migration takes the entry over with its blanks.
  EXPECT_EQ(def->whitelist, (std::vector<std::string>{" w "}));  // migrated unchanged
  EXPECT_FALSE(def->updated_at.empty());

  // Later lists read the pack file; the legacy file no longer matters.
  const std::string written = testing::read_test_file(pack_file("default"));
  testing::write_test_file(data() / "dictionary.json", "{\"dictRaw\":\"other\"}");
  ASSERT_TRUE(list_profiles(data()).ok());
  // The legacy file now says "other", so a second migration would show up as a changed word list
  // in this comparison.
  EXPECT_EQ(testing::read_test_file(pack_file("default")), written);
}

TEST_F(ProfileStoreTest, DefaultPackKeepsItsNameAndMirrorsIntoTheLegacyFile) {
  // The stored id and name both disagree with what the default pack must have. Listing and loading
  // have to override them, not reject the file.
  testing::write_test_file(pack_file("default"), "{\"id\":\"x\",\"name\":\"随便\",\"dictRaw\":\"a\"}");
  EXPECT_EQ(listing(), "default:通用");
  auto loaded = load_profile(data(), "default");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->name, "通用");
  EXPECT_EQ(loaded->id, "default");

  RedactionProfile p = *loaded;
  // Saving the default pack under another name is no error; the name is put back without a
  // message.
  p.name = "随便";
  // Trimming gives "a", "a", "" and "b"; dropping the repeat and the empty entry leaves {"a",
  // "b"}.
  p.whitelist = {" a", "a", "", "b "};
  auto saved = save_profile(data(), p);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->name, "通用");
  EXPECT_EQ(saved->whitelist, (std::vector<std::string>{"a", "b"}));
  // The mirror must hold the normalised whitelist, the same one the save returned, and not the
  // entries passed in.
  auto legacy = read_dictionary_file(data() / "dictionary.json");
  EXPECT_TRUE(legacy.exists);
  EXPECT_EQ(legacy.dict_raw, "a");
  EXPECT_EQ(legacy.whitelist, (std::vector<std::string>{"a", "b"}));
}

// A damaged pack file blocks only itself: it is kept whole beside the packs
// under a name that says so, and every pack operation goes on working.
TEST_F(ProfileStoreTest, DamagedPackFilesAreKeptAsideAndBlockOnlyThemselves) {
  // Four kinds of damage: JSON that breaks off, bytes that are not UTF-8, an invalid byte inside
  // otherwise well-formed JSON, and a name of the wrong type.
  const std::string damaged[] = {"{broken", "\xff\xfe", "{\"id\":\"default\",\"name\":\"a\xff\"}",
                                 "{\"id\":\"default\",\"name\":7}"};
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    // Removes what the round before kept, so that the count of one below belongs to this round
    // alone. kept_files returns a finished vector, so nothing is deleted while the folder is being
    // walked.
    for (const fs::path& p : kept_files("default.json.damaged-")) fs::remove(p);
    testing::write_test_file(pack_file("default"), content);
    testing::write_test_file(pack_file("p_good"), "{\"id\":\"p_good\",\"name\":\"好\",\"dictRaw\":\"甲\"}");
    // Listing is what moves the damaged file aside. The default pack then appears with its
    // built-in name, and the good pack beside it is unaffected.
    EXPECT_EQ(listing(), "default:通用 p_good:好");
    auto kept = kept_files("default.json.damaged-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_test_file(kept[0]), content);
    RedactionProfile made = created("新包");
    auto renamed = rename_profile(data(), made.id, "改名");
    EXPECT_TRUE(renamed.ok()) << renamed.error();
    // The pack must go before the next round, or it would turn up in that round's listing and hold
    // the name "改名".
    EXPECT_TRUE(delete_profile(data(), made.id).ok());
  }

  // The legacy word list takes the damaged default pack's place.
  testing::write_test_file(data() / "dictionary.json", "{\"dictRaw\":\"legacy\"}");
  testing::write_test_file(pack_file("default"), "{broken");
  // Here loading, not listing, meets the damaged file, and the words must come from
  // dictionary.json.
  auto with_legacy = load_profile(data(), "default");
  ASSERT_TRUE(with_legacy.ok());
  EXPECT_EQ(with_legacy->dict_raw, "legacy");

  // A project pack asked for by id reports where it was kept, once.
  testing::write_test_file(pack_file("p_bad"), "{\"id\":\"p_bad\",\"name\":\"x\"");
  // The JSON lacks its closing brace. Unlike the default pack, a project pack has nothing to fall
  // back on, so the load fails.
  auto bad = load_profile(data(), "p_bad");
  ASSERT_FALSE(bad.ok());
  auto kept = kept_files("p_bad.json.damaged-");
  ASSERT_EQ(kept.size(), 1u);
  // Only the start is compared, because the text after it carries the parser's own detail.
  EXPECT_EQ(bad.error().rfind("解析词库包失败: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("；文件已原样保留为 " + kept[0].string()), std::string::npos) << bad.error();
  // The first load moved the file away, so the second finds no pack and reports it as missing, not
  // as damaged.
  EXPECT_EQ(load_profile(data(), "p_bad").error(), "未找到词库包：p_bad");
}

// Pack files saved by editors that begin UTF-8 with a byte-order mark.
TEST_F(ProfileStoreTest, ByteOrderMarkIsRead) {
  testing::write_test_file(pack_file("default"), "\xEF\xBB\xBF{\"id\":\"default\",\"name\":\"通用\",\"dictRaw\":\"甲\"}");
  testing::write_test_file(pack_file("p_bom"), "\xEF\xBB\xBF{\"id\":\"p_bom\",\"name\":\"带标记\"}");
  EXPECT_EQ(listing(), "default:通用 p_bom:带标记");
  EXPECT_EQ(load_profile(data(), "default")->dict_raw, "甲");
  // Reading past the mark must not count as damage, which would have moved the file aside.
  EXPECT_TRUE(kept_files("default.json.damaged-").empty());
  // The import file lies outside the data folder, as a file picked by a user would.
  testing::write_test_file(root_.home() / "import.json", "\xEF\xBB\xBF{\"name\":\"导入\",\"dictRaw\":\"乙\"}");
  auto imported = import_profile_json(root_.home() / "import.json");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->dict_raw, "乙");
}

TEST_F(ProfileStoreTest, ListingOrderAndSkippedFiles) {
  testing::write_test_file(pack_file("p_a"), "{\"id\":\"p_a\",\"name\":\"乙\"}");
  testing::write_test_file(pack_file("p_b"), "{\"id\":\"p_b\",\"name\":\"甲\"}");
  testing::write_test_file(pack_file("p_c"), "{\"id\":\"p_c\",\"name\":\"a\"}");
  testing::write_test_file(pack_file("p_e"), "{\"id\":\"p_e\",\"name\":\"B\"}");
  // p_d is written after p_e but shares its name, so the listing shows whether ties follow the id
  // or the order of writing.
  testing::write_test_file(pack_file("p_d"), "{\"id\":\"p_d\",\"name\":\"B\"}");
  // The stored id differs from the file name and the name is blank. The pack is still listed, with
  // the id from its file name standing in for the name.
  testing::write_test_file(pack_file("p_f"), "{\"id\":\"elsewhere\",\"name\":\"  \"}");
  // Not listed, no error:
  testing::write_test_file(data() / "profiles" / "Notes.JSON", "{\"id\":\"n\",\"name\":\"n\"}");
  // The part before .json is "a.b", and a dot is not allowed in an id.
  testing::write_test_file(data() / "profiles" / "a.b.json", "{\"id\":\"ab\",\"name\":\"ab\"}");
  testing::write_test_file(data() / "profiles" / ".profile.1234.tmp", "{\"id\":\"t\",\"name\":\"t\"}");
  testing::write_test_file(pack_file("p_bad"), "not json");
  testing::write_test_file(pack_file("p_noname"), "{\"id\":\"p_noname\"}");
  testing::write_test_file(data() / "profiles" / "中文.json", "{\"id\":\"z\",\"name\":\"z\"}");
  // A folder with a fitting name must be passed over too.
  fs::create_directories(data() / "profiles" / "p_dir.json");
  // The default pack comes first, the rest in byte order of their names: "B" before "a", then
  // "p_f", then the Chinese names, where 乙 (E4 B9 99) precedes 甲 (E7 94 B2). The two packs named
  // "B" are ordered by id.
  EXPECT_EQ(listing(), "default:通用 p_d:B p_e:B p_c:a p_f:p_f p_a:乙 p_b:甲");

  auto f = load_profile(data(), "p_f");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->id, "p_f");  // the file name wins over the stored id
}

TEST_F(ProfileStoreTest, UnreadablePackFolderEndsListingAndCreation) {
  // A plain file where the pack folder belongs makes opening the folder fail with ENOTDIR, which
  // is 20 on Linux.
  testing::write_test_file(data() / "profiles", "a file, not a folder");
  auto list = list_profiles(data());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "读取词库包目录失败: Not a directory (os error 20)");
  auto created = create_profile(data(), "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(created.ok());
  // Creation gives the very text that listing gives, so it stops at the unreadable folder instead
  // of making a pack.
  EXPECT_EQ(created.error(), list.error());
}

TEST_F(ProfileStoreTest, CreateNumbersTakenNames) {
  const RedactionProfile a = created("客户");
  const RedactionProfile b = created("客户");
  // A blank in front and an ideographic space behind are trimmed before names are compared, so
  // this is the third "客户".
  const RedactionProfile c = created(" 客户\u3000");
  // The default pack's name counts as taken although no such pack was created here.
  const RedactionProfile d = created("通用");
  EXPECT_EQ(a.name, "客户");
  EXPECT_EQ(b.name, "客户 (2)");
  EXPECT_EQ(c.name, "客户 (3)");
  EXPECT_EQ(d.name, "通用 (2)");
  // Twelve lower-case hex digits after "p_"; regex_match must cover the whole id, so nothing may
  // follow them.
  const std::regex id_form("p_[0-9a-f]{12}");
  for (const auto* p : {&a, &b, &c, &d}) {
    SCOPED_TRACE(p->name);
    EXPECT_TRUE(std::regex_match(p->id, id_form)) << p->id;
    EXPECT_EQ(p->version, 1u);
    EXPECT_TRUE(fs::exists(pack_file(p->id)));
  }
  EXPECT_NE(a.id, b.id);

  // The two lists are treated differently: the raw text keeps its blanks, while the whitelist is
  // trimmed and loses the repeat and the empty entry.
  auto with_lists = create_profile(data(), "n", std::string(" raw "), std::vector<std::string>{"x", " x", ""});
  ASSERT_TRUE(with_lists.ok());
  EXPECT_EQ(with_lists->dict_raw, " raw ");
  EXPECT_EQ(with_lists->whitelist, (std::vector<std::string>{"x"}));

  // A numbered form beyond the length limit fails with the length text.
  const std::string sixty(60, 'x');
  // Exactly 60 characters is still accepted, and this takes the name.
  created(sixty);
  // The next free form would add " (2)", making 64 characters. It is refused, not shortened.
  auto too_long = create_profile(data(), sixty, std::nullopt, std::nullopt);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "词库包名称不能超过 60 个字符");
}

TEST_F(ProfileStoreTest, RenameAndDelete) {
  const RedactionProfile a = created("甲");
  const RedactionProfile b = created("乙");

  // The c_str() pointers in the table stay valid because a and b are const and outlive it.
  const struct {
    const char* id;
    const char* name;
    const char* want_error;
  } renames[] = {
      {"default", "x", "默认「通用」词库包不支持重命名"},
      {a.id.c_str(), "乙", "已存在名为「乙」的词库包，请换一个名称"},
      {a.id.c_str(), "通用", "已存在名为「通用」的词库包，请换一个名称"},
      {a.id.c_str(), " ", "词库包名称不能为空"},
      {"p_missing", "x", "未找到词库包：p_missing"},
      {"../x", "x", "词库包 ID 包含非法字符"},
  };
  for (const auto& r : renames) {
    SCOPED_TRACE(r.id);
    auto got = rename_profile(data(), r.id, r.name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), r.want_error);
  }

  // Stamps hold whole seconds, so a rename right after creation could repeat the same one.
  // Planting "old" makes a new stamp visible.
  testing::write_test_file(pack_file(a.id), "{\"id\":\"" + a.id + "\",\"name\":\"甲\",\"updatedAt\":\"old\"}");
  // A pack's own name does not count as taken by another, so renaming it to the same name
  // succeeds.
  auto same = rename_profile(data(), a.id, "甲");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_NE(same->updated_at, "old");
  auto renamed = rename_profile(data(), a.id, " 丙 ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->name, "丙");
  // The id, and with it the file name, survives a rename; only the displayed name changes.
  EXPECT_EQ(renamed->id, a.id);

  auto del_default = delete_profile(data(), "default");
  ASSERT_FALSE(del_default.ok());
  EXPECT_EQ(del_default.error(), "默认「通用」词库包不可删除");
  auto del_missing = delete_profile(data(), "p_gone");
  ASSERT_FALSE(del_missing.ok());
  EXPECT_EQ(del_missing.error(), "未找到词库包：p_gone");
  ASSERT_TRUE(delete_profile(data(), b.id).ok());
  EXPECT_FALSE(fs::exists(pack_file(b.id)));
  // The pack deleted is gone, and the other is listed under its new name.
  EXPECT_EQ(listing(), "default:通用 " + a.id + ":丙");
}

TEST_F(ProfileStoreTest, IdAndNameChecks) {
  // Parentheses are needed: std::string{64, 'a'} would be a list of two characters, not 64 of
  // them.
  const std::string id64(64, 'a'), id65(65, 'a');
  const struct {
    std::string id;
    const char* want;  // nullptr: accepted
  } ids[] = {
      {"", "词库包 ID 长度无效"},       {"  ", "词库包 ID 长度无效"},   {id65, "词库包 ID 长度无效"},
      {"p_x.y", "词库包 ID 包含非法字符"}, {"中文", "词库包 ID 包含非法字符"}, {"a/b", "词库包 ID 包含非法字符"},
      {"..", "词库包 ID 包含非法字符"},   {id64, nullptr},              {"A-z_09", nullptr},
  };
  // 64 characters pass and 65 do not. Two blanks fail on length, not on their characters, so
  // blanks at the ends are not counted.
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    auto st = validate_profile_id(c.id);
    if (c.want == nullptr) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.want);
    }
  }

  std::string sixty_cjk;
  // Sixty of these take 180 bytes in UTF-8, so the limit has to count characters and not bytes.
  for (int i = 0; i < 60; ++i) sixty_cjk += "词";
  // With its two blanks the text has 62 characters; trimming comes before counting, so it passes.
  auto ok = validate_profile_name(" " + sixty_cjk + " ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, sixty_cjk);
  auto too_long = validate_profile_name(std::string(61, 'n'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "词库包名称不能超过 60 个字符");
  // The ideographic space and the tab both count as blank, which leaves an empty name.
  auto blank = validate_profile_name("\u3000\t");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "词库包名称不能为空");

  // A save with an invalid id never reaches the file system.
  RedactionProfile evil;
  evil.id = "../../escape";
  // The name is valid, so only the id can be the cause of the refusal.
  evil.name = "x";
  EXPECT_FALSE(save_profile(data(), evil).ok());
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ProfileStoreTest, SaveNormalisesAndStampsTheRecord) {
  RedactionProfile p;
  // The caller's version and stamp are ignored: the store writes version 1 and the time of the
  // save.
  p.version = 9;
  p.id = "p_new";  // a valid new id creates a pack
  p.name = "  名称 ";
  p.dict_raw = " 原样 ";
  p.whitelist = {" a", "a", "", "b "};
  p.updated_at = "stale";
  auto saved = save_profile(data(), p);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->version, 1u);
  EXPECT_EQ(saved->name, "名称");
  EXPECT_EQ(saved->dict_raw, " 原样 ");
  EXPECT_EQ(saved->whitelist, (std::vector<std::string>{"a", "b"}));
  // UTC to the second, such as 2025-01-31T08:05:09Z.
  EXPECT_TRUE(std::regex_match(saved->updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  auto loaded = load_profile(data(), "p_new");
  ASSERT_TRUE(loaded.ok());
  // What save returns is the normalised record as stored, so a caller need not load it again.
  EXPECT_EQ(*loaded, *saved);
  EXPECT_FALSE(fs::exists(data() / "dictionary.json"));  // only the default pack mirrors

  // Valid JSON without a name is a parse failure, told apart from the missing pack below by its
  // message.
  testing::write_test_file(pack_file("p_broken"), "{\"id\":\"p_broken\"}");
  auto broken = load_profile(data(), "p_broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("解析词库包失败: ", 0), 0u) << broken.error();
  auto missing = load_profile(data(), "p_none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "未找到词库包：p_none");
}

TEST_F(ProfileStoreTest, ProfileSummaryCounts) {
  RedactionProfile p;
  p.id = "p1";
  p.name = "n";
  // The blank line and the comment do not count, and "b | c => 人" is one group in spite of its
  // alias. With "a" twice that makes 3.
  p.dict_raw = "a\n\n# note\nb | c => 人\na";
  p.whitelist = {"a", "  ", ""};
  auto s = profile_summary(p);
  EXPECT_EQ(s.dict_count, 3u);  // repeated groups count each time
  EXPECT_EQ(s.whitelist_count, 1u);
  EXPECT_FALSE(s.is_default);
}

TEST_F(ProfileStoreTest, ImportValidation) {
  // Takes the name used by the last row, whose import must therefore come back as "已有 (2)".
  created("已有");
  // Versions 1 and 10 are accepted, 0 and 11 refused, and a missing version is no error. want_name
  // and want_dict are read only in rows that import.
  const struct {
    const char* name;
    const char* json;
    const char* want_error;  // nullptr: imported
    const char* want_name;
    const char* want_dict;
  } cases[] = {
      {"version 11", R"({"name":"x","version":11,"dictRaw":"a"})", "不支持的词库包版本号：11", "", ""},
      {"version 0", R"({"name":"x","version":0,"dictRaw":"a"})", "不支持的词库包版本号：0", "", ""},
      {"only a name", R"({"name":"x"})", "词库包缺少 dictRaw 或 whitelist 字段", "", ""},
      {"no name", R"({"dictRaw":"a"})", "词库包缺少有效的 name 字段", "", ""},
      {"null name", R"({"name":null,"dictRaw":"a"})", "词库包缺少有效的 name 字段", "", ""},
      {"blank name", R"({"name":"  ","dictRaw":"a"})", "词库包名称不能为空", "", ""},
      {"not an object", "42", "词库包 JSON 格式无效：", "", ""},
      {"version as text", R"({"name":"x","version":"1","dictRaw":"a"})", "词库包 JSON 格式无效：", "", ""},
      {"mustRedact", R"({"name":"x","mustRedact":"甲 => 企"})", nullptr, "x", "甲 => 企"},
      {"dictRaw null falls back", R"({"name":"y","dictRaw":null,"mustRedact":"m"})", nullptr, "y", "m"},
      {"version 1", R"({"name":"v1","version":1,"whitelist":[]})", nullptr, "v1", ""},
      {"version 10", R"({"name":"v10","version":10,"dictRaw":"d"})", nullptr, "v10", "d"},
      {"exported pack with a taken name",
       "{\n  \"version\": 1,\n  \"id\": \"p_000000000000\",\n  \"name\": \"已有\",\n  \"dictRaw\": \"k\",\n"
       "  \"whitelist\": [],\n  \"updatedAt\": \"2025-01-31T08:05:09Z\"\n}",
       nullptr, "已有 (2)", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_imported_profile(data(), c.json);
    if (c.want_error != nullptr) {
      ASSERT_FALSE(got.ok());
      // A prefix is enough, since malformed input adds the parser's detail after the fixed text.
      EXPECT_EQ(got.error().rfind(c.want_error, 0), 0u) << got.error();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->name, c.want_name);
    EXPECT_EQ(got->dict_raw, c.want_dict);
    // An import gets an id and a stamp of its own. Only the last row carries these values, so
    // there the check shows that the file's are dropped.
    EXPECT_NE(got->id, "p_000000000000");
    EXPECT_NE(got->updated_at, "2025-01-31T08:05:09Z");
  }

  auto unreadable = import_profile_json(data() / "nope.json");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "读取词库包文件失败: 文件不存在 (os error 2)");
}

}  // namespace
}  // namespace tr::profiles

namespace tr::profiles {
namespace {

// A rename reads the pack, changes its name and writes it back. While another
// process saves the pack's word list over and over, no save may be undone by
// a rename that read the pack before it.
TEST(ProfileStoreConcurrency, RenamesOfAnotherProcessUndoNoSave) {
  tr::testing::ScopedDataRoot root;
  const fs::path data = root.root();
  auto created = create_profile(data, "共享", std::string("词0"), std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created->id;
  constexpr int kRounds = 150;

  // The child renames while the parent saves, both on the same pack.
  pid_t renamer = ::fork();
  ASSERT_GE(renamer, 0);
  if (renamer == 0) {
    // The child ends through _exit, which skips destructors and exit handlers, so its copy of root
    // is not destroyed and gtest reports nothing a second time.
    int failed = 0;
    // Every new name differs from the last, so each of the 600 renames has something to change.
    for (int i = 0; i < 4 * kRounds; ++i) failed += rename_profile(data, id, "改名" + std::to_string(i)).ok() ? 0 : 1;
    ::_exit(failed == 0 ? 0 : 1);
  }
  int lost = 0;
  for (int i = 1; i <= kRounds; ++i) {
    auto pack = load_profile(data, id);
    ASSERT_TRUE(pack.ok()) << pack.error();
    pack->dict_raw = "词" + std::to_string(i);
    ASSERT_TRUE(save_profile(data, *pack).ok());
    auto back = load_profile(data, id);
    ASSERT_TRUE(back.ok()) << back.error();
    // A loss looks like this: the rename reads 词4, this process saves 词5, the rename writes 词4
    // back. The name is left out of the comparison, as the other process may change it at any
    // moment.
    if (back->dict_raw != pack->dict_raw) ++lost;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(renamer, &status, 0), renamer);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lost, 0);
  // Read after the child has ended, this catches a rename that undid the last save after the loop
  // had checked it.
  auto last = load_profile(data, id);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->dict_raw, "词" + std::to_string(kRounds));
}

// Two processes creating a pack of one name on a data folder that is not
// there yet: the second sees the first one's pack and takes the next name.
TEST(ProfileStoreConcurrency, FirstCreationsOnAFreshFolderTakeTurns) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // A new root each round, because only the first creation meets a data folder that is not
    // there.
    tr::testing::ScopedDataRoot root;
    const fs::path data = root.root();
    ASSERT_FALSE(fs::exists(data));
    int go[2];
    // The pipe must exist before the forks so that both children inherit it.
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      // The child first closes its own copy of the write end; while that is open, its read would
      // never see the end of the pipe. Nothing is ever written, so read returns 0 once the parent
      // closes the last copy.
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // both start at once
        ::_exit(create_profile(data, "客户", std::nullopt, std::nullopt).ok() ? 0 : 1);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // the end of the pipe lets both go
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto list = list_profiles(data);
    ASSERT_TRUE(list.ok()) << list.error();
    std::vector<std::string> names;
    for (const auto& s : *list) names.push_back(s.name);
    // Had both children found the name free, there would be two packs named "客户" here.
    ASSERT_EQ(names, (std::vector<std::string>{"通用", "客户", "客户 (2)"})) << "round " << round;
  }
}

}  // namespace
}  // namespace tr::profiles
