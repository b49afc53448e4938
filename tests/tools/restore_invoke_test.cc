// Black-box tests of the restore, pack, word-list and mapping-file commands:
// build/tredaction-invoke runs each command in a separate process on a fresh
// $HOME, and the exact output lines are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

namespace fs = std::filesystem;
using tr::testing::read_test_file;
using tr::testing::TempDir;
using tr::testing::write_test_file;

using Outcome = tr::testing::InvokeOutcome;

class RestoreInvokeTest : public tr::testing::InvokeFixture {
 protected:
  Outcome invoke(const std::string& name, const std::string& args = "{}") { return run_invoke({name, args}); }

  // The answer text of a successful call ("ok " and the line end removed).
  std::string ok(const std::string& name, const std::string& args = "{}") {
    Outcome r = invoke(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    if (r.out.rfind("ok ", 0) != 0 || r.out.back() != '\n') return "";
    return r.out.substr(3, r.out.size() - 4);
  }

  fs::path exports() const { return home() / "岑昕文档脱敏专家" / "导出" / "映射与词库"; }
  // The quoted path answer of an export.
  std::string quoted(const std::string& file) const { return "\"" + (exports() / file).string() + "\""; }

  // The value of "id" in a compact pack answer.
  static std::string id_of(const std::string& answer) {
    const size_t at = answer.find("\"id\":\"");
    if (at == std::string::npos) return "";
    return answer.substr(at + 6, answer.find('"', at + 6) - at - 6);
  }
};

TEST_F(RestoreInvokeTest, RestoreBatch) {
  EXPECT_EQ(invoke("cmd_restore_batch", "{\"docs\":[]}").out, "ok []\n");
  const std::string mapping = "[{\"token\":\"〔企01〕\",\"orig\":\"华北某公司\",\"category\":\"org\",\"source\":\"dict\"}]";
  Outcome r = invoke("cmd_restore_batch",
                 "{\"docs\":[{\"docId\":\"a\",\"aiText\":\"由〔企01〕负责\",\"mappings\":" + mapping +
                     ",\"fuzzyConfirmed\":false},"
                     "{\"docId\":\"b\",\"aiText\":\"（企 01）\",\"mappings\":" + mapping +
                     ",\"fuzzyConfirmed\":false},"
                     "{\"docId\":\"c\",\"aiText\":\"（企 01）\",\"mappings\":" + mapping + ",\"fuzzyConfirmed\":true}]}");
  EXPECT_EQ(r.out,
            "ok [{\"docId\":\"a\",\"restoredText\":\"由华北某公司负责\",\"segments\":[{\"kind\":\"plain\",\"text\":\"由\"},"
            "{\"kind\":\"restored\",\"token\":\"〔企01〕\",\"orig\":\"华北某公司\"},{\"kind\":\"plain\",\"text\":\"负责\"}],"
            "\"exactCount\":1,\"fuzzyCount\":0},"
            "{\"docId\":\"b\",\"restoredText\":\"（企 01）\",\"segments\":[{\"kind\":\"fuzzy\",\"raw\":\"（企 01）\","
            "\"expectedToken\":\"〔企01〕\",\"orig\":\"华北某公司\"}],\"exactCount\":0,\"fuzzyCount\":1},"
            "{\"docId\":\"c\",\"restoredText\":\"华北某公司\",\"segments\":[{\"kind\":\"restored\",\"token\":\"〔企01〕\","
            "\"orig\":\"华北某公司\"}],\"exactCount\":1,\"fuzzyCount\":0}]\n");
}

TEST_F(RestoreInvokeTest, PackLifecycleKeepsTheActivePackInStep) {
  EXPECT_EQ(ok("cmd_list_profiles"),
            "[{\"id\":\"default\",\"name\":\"通用\",\"isDefault\":true,\"dictCount\":0,\"whitelistCount\":0,"
            "\"updatedAt\":\"\"}]");
  const std::string a = id_of(ok("cmd_create_profile", "{\"name\":\"客户\",\"dictRaw\":\"甲\\n乙\"}"));
  const std::string b = ok("cmd_create_profile", "{\"name\":\" 客户 \",\"whitelist\":[\"w\",\" w\"]}");
  EXPECT_NE(b.find("\"name\":\"客户 (2)\""), std::string::npos) << b;
  EXPECT_NE(b.find("\"whitelist\":[\"w\"]"), std::string::npos) << b;
  const std::string list = ok("cmd_list_profiles");
  EXPECT_LT(list.find("\"name\":\"客户\",\"isDefault\":false,\"dictCount\":2"), list.find("客户 (2)")) << list;

  EXPECT_EQ(invoke("cmd_switch_profile", "{\"profileId\":\"p_missing\"}").out, "err \"未找到词库包：p_missing\"\n");
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
  EXPECT_EQ(id_of(ok("cmd_switch_profile", "{\"profileId\":\"" + a + "\"}")), a);
  EXPECT_NE(read_test_file(data() / "settings.json").find("\"activeProfileId\": \"" + a + "\""), std::string::npos);

  EXPECT_EQ(invoke("cmd_rename_profile", "{\"profileId\":\"" + a + "\",\"newName\":\"客户 (2)\"}").out,
            "err \"已存在名为「客户 (2)」的词库包，请换一个名称\"\n");
  EXPECT_EQ(invoke("cmd_delete_profile", "{\"profileId\":\"default\"}").out, "err \"默认「通用」词库包不可删除\"\n");
  EXPECT_EQ(invoke("cmd_get_profile", "{\"profileId\":\"../settings\"}").out, "err \"词库包 ID 包含非法字符\"\n");

  // Deleting another pack leaves the active one; deleting the active one falls back to the default.
  EXPECT_EQ(ok("cmd_delete_profile", "{\"profileId\":\"" + id_of(b) + "\"}"), "null");
  EXPECT_NE(read_test_file(data() / "settings.json").find("\"activeProfileId\": \"" + a + "\""), std::string::npos);
  EXPECT_EQ(ok("cmd_delete_profile", "{\"profileId\":\"" + a + "\"}"), "null");
  EXPECT_NE(read_test_file(data() / "settings.json").find("\"activeProfileId\": \"default\""), std::string::npos);

  // An unreadable settings file is never replaced by the switch.
  write_test_file(data() / "settings.json", "{broken");
  Outcome r = invoke("cmd_switch_profile", "{\"profileId\":\"default\"}");
  EXPECT_EQ(r.out.rfind("err \"解析偏好设置失败: ", 0), 0u) << r.out;
  EXPECT_EQ(read_test_file(data() / "settings.json"), "{broken");
}

TEST_F(RestoreInvokeTest, PackExportNeverReplacesAndImportMakesANewPack) {
  const std::string id = id_of(ok("cmd_create_profile", "{\"name\":\"客户/供应商\",\"dictRaw\":\"甲 => 企\"}"));
  const std::string args = "{\"profileId\":\"" + id + "\",\"autoOpenFolder\":true}";
  Outcome first = invoke("cmd_export_profile_json", args);
  EXPECT_EQ(first.out, "ok " + quoted("词库包_客户_供应商.json") + "\n");
  EXPECT_NE(first.err.find("call reveal " + (exports() / "词库包_客户_供应商.json").string()), std::string::npos)
      << first.err;
  EXPECT_EQ(ok("cmd_export_profile_json", args), quoted("词库包_客户_供应商 (2).json"));
  const std::string file = read_test_file(exports() / "词库包_客户_供应商.json");
  EXPECT_EQ(file.rfind("{\n  \"version\": 1,\n  \"id\": \"" + id + "\",\n", 0), 0u) << file;

  const std::string imported =
      ok("cmd_import_profile_json", "{\"path\":\"" + (exports() / "词库包_客户_供应商.json").string() + "\"}");
  EXPECT_NE(id_of(imported), id);
  EXPECT_NE(imported.find("\"name\":\"客户/供应商 (2)\",\"dictRaw\":\"甲 => 企\""), std::string::npos) << imported;

  // A name that cleaning leaves blank gives the bare stem.
  write_test_file(data() / "profiles" / "p_blank.json", "{\"id\":\"p_blank\",\"name\":\" \\t\"}");
  EXPECT_EQ(ok("cmd_export_profile_json", "{\"profileId\":\"p_blank\",\"autoOpenFolder\":false}"),
            quoted("词库包.json"));

  write_test_file(dir_.path() / "v11.json", "{\"name\":\"x\",\"version\":11,\"dictRaw\":\"\"}");
  EXPECT_EQ(invoke("cmd_import_profile_json", "{\"path\":\"" + (dir_.path() / "v11.json").string() + "\"}").out,
            "err \"不支持的词库包版本号：11\"\n");
}

TEST_F(RestoreInvokeTest, DepartmentListsStayInTheExportFolder) {
  const std::string body = "\"whitelist\":[\"w\"],\"dictRaw\":\"a | b => 企\\nc\",\"autoDictTerms\":[\"c\"],"
                           "\"autoOpenFolder\":false";
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + "}"), quoted("处室共享词库.toml"));
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + "}"), quoted("处室共享词库 (2).toml"));
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + ",\"filename\":\"部门词库\"}"), quoted("部门词库.toml"));
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + ",\"filename\":\"D:\\\\temp\\\\共享.toml\"}"),
            quoted("共享.toml"));
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + ",\"filename\":\"../../../escape.txt\"}"),
            quoted("escape.txt"));
  EXPECT_EQ(ok("cmd_export_department_toml", "{" + body + ",\"filename\":\"..\"}"), quoted("处室共享词库 (3).toml"));
  EXPECT_FALSE(fs::exists(home() / "escape.txt"));

  EXPECT_EQ(ok("cmd_import_department_toml", "{\"path\":\"" + (exports() / "处室共享词库.toml").string() + "\"}"),
            "{\"version\":1,\"whitelist\":[\"w\"],\"dictionary\":[{\"primary\":\"a\",\"aliases\":[\"b\"],"
            "\"category\":\"org\",\"autoAdded\":false},{\"primary\":\"c\",\"aliases\":[],\"category\":\"term\","
            "\"autoAdded\":true}],\"dictRaw\":\"a | b => 企\\nc => 词\"}");
  EXPECT_EQ(invoke("cmd_import_department_toml", "{\"path\":\"/no/such.toml\"}").out,
            "err \"「such.toml」读取 TOML 配置文件失败: 文件不存在 (os error 2)\"\n");
}

TEST_F(RestoreInvokeTest, SingleWordList) {
  EXPECT_EQ(ok("cmd_load_dictionary_profile"), "{\"exists\":false,\"version\":1,\"dictRaw\":\"\",\"whitelist\":[]}");
  EXPECT_EQ(ok("cmd_save_dictionary_profile", "{\"profile\":{\"version\":3,\"dictRaw\":\" a \",\"whitelist\":[\"\"]}}"),
            "null");
  EXPECT_EQ(ok("cmd_load_dictionary_profile"), "{\"exists\":true,\"version\":3,\"dictRaw\":\" a \",\"whitelist\":[\"\"]}");
  // The default pack is seeded from it on first use.
  EXPECT_NE(ok("cmd_get_profile", "{\"profileId\":\"default\"}").find("\"dictRaw\":\" a \""), std::string::npos);
}

TEST_F(RestoreInvokeTest, MappingFiles) {
  std::string mappings = "[";
  for (int i = 1; i <= 12; ++i) {
    if (i > 1) mappings += ",";
    mappings += "{\"token\":\"〔人" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                "〕\",\"orig\":\"名" + std::to_string(i) + "\",\"category\":\"person\",\"source\":\"model\","
                "\"confidence\":0.5}";
  }
  mappings += "]";
  const std::string args = "{\"mappings\":" + mappings + ",\"passphrase\":\"口令 1\",\"autoOpenFolder\":false}";

  EXPECT_EQ(invoke("cmd_export_qmap", "{\"mappings\":[],\"passphrase\":\"\",\"autoOpenFolder\":false}").out,
            "err \"口令不能为空\"\n");
  EXPECT_FALSE(fs::exists(exports()));
  EXPECT_EQ(ok("cmd_export_qmap", args), quoted("批量任务_12条.qmap"));
  EXPECT_EQ(ok("cmd_export_qmap", args), quoted("批量任务_12条 (2).qmap"));

  const std::string file = (exports() / "批量任务_12条.qmap").string();
  EXPECT_EQ(ok("cmd_import_qmap", "{\"path\":\"" + file + "\",\"passphrase\":\"口令 1\"}"), mappings);
  EXPECT_EQ(invoke("cmd_import_qmap", "{\"path\":\"" + file + "\",\"passphrase\":\"口令1\"}").out,
            "err \"解密失败：口令错误或文件已损坏\"\n");

  write_test_file(dir_.path() / "other.qmap", "{\"version\":1,\"dictRaw\":\"\"}");
  EXPECT_EQ(invoke("cmd_import_qmap", "{\"path\":\"" + (dir_.path() / "other.qmap").string() + "\",\"passphrase\":\"x\"}").out,
            "err \"无效的 .qmap 密钥文件格式\"\n");
  write_test_file(dir_.path() / "binary.qmap", "\xff\xfe{}");
  EXPECT_EQ(invoke("cmd_import_qmap", "{\"path\":\"" + (dir_.path() / "binary.qmap").string() + "\",\"passphrase\":\"x\"}").out,
            "err \"读取 .qmap 失败: stream did not contain valid UTF-8\"\n");
  EXPECT_EQ(invoke("cmd_import_qmap", "{\"path\":\"/no/such.qmap\",\"passphrase\":\"x\"}").out,
            "err \"读取 .qmap 失败: 文件不存在 (os error 2)\"\n");
}

// A NUL in a name that becomes part of a file name is refused as one in a
// path is: the system would take the name only up to it ("ab\0/../x" would
// be cut to another file than the one named). Nothing is stored or written.
TEST_F(RestoreInvokeTest, NamesHoldingANulByteAreRefusedAsPathsAre) {
  const std::string body = "\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[],\"autoOpenFolder\":false";
  const struct {
    std::string command;
    std::string args;
    std::string key;
    std::string member;
  } cases[] = {
      {"cmd_create_profile", "{\"name\":\"包\\u0000名\"}", "name", ""},
      {"cmd_rename_profile", "{\"profileId\":\"default\",\"newName\":\"包\\u0000名\"}", "newName", ""},
      {"cmd_save_profile", "{\"profile\":{\"id\":\"p_x\",\"name\":\"包\\u0000名\"}}", "profile", "name"},
      {"cmd_get_profile", "{\"profileId\":\"p\\u0000\"}", "profileId", ""},
      {"cmd_export_profile_json", "{\"profileId\":\"default\\u0000\",\"autoOpenFolder\":false}", "profileId", ""},
      {"cmd_export_department_toml", "{" + body + ",\"filename\":\"ab\\u0000/../../escape.txt\"}", "filename", ""},
      {"cmd_export_redacted",
       "{\"req\":{\"items\":[{\"name\":\"p\\u0000.txt\",\"ext\":\"txt\",\"redactedText\":\"x\"}],\"mappings\":[],"
       "\"autoOpenFolder\":false}}",
       "req", "name"},
      {"cmd_export_redacted",
       "{\"req\":{\"items\":[{\"name\":\"p.txt\",\"ext\":\"t\\u0000xt\",\"redactedText\":\"x\"}],\"mappings\":[],"
       "\"autoOpenFolder\":false}}",
       "req", "ext"},
      {"cmd_export_restored",
       "{\"req\":{\"items\":[{\"docId\":\"d\",\"name\":\"p\\u0000.txt\",\"ext\":\"txt\",\"aiText\":\"x\","
       "\"fuzzyConfirmed\":true}],\"mappings\":[],\"autoOpenFolder\":false}}",
       "req", "name"},
      {"cmd_uninstall_model", "{\"modelId\":\"uie\\u0000\"}", "modelId", ""},
      {"cmd_save_settings", "{\"settings\":{\"activeProfileId\":\"default\\u0000x\"}}", "settings",
       "activeProfileId"},
      {"cmd_save_settings", "{\"settings\":{\"enabledModelIds\":[\"corvane\",\"uie\\u0000\"]}}", "settings",
       "enabledModelIds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const std::string inner = (c.member.empty() ? "" : c.member + ": ") + "the path holds a NUL byte";
    EXPECT_EQ(invoke(c.command, c.args).out,
              "err \"invalid args `" + c.key + "` for command `" + c.command + "`: " + inner + "\"\n");
  }
  EXPECT_EQ(ok("cmd_list_profiles").find("包"), std::string::npos);
  EXPECT_EQ(ok("cmd_get_settings").find("\\u0000"), std::string::npos);
  EXPECT_FALSE(fs::exists(home() / "岑昕文档脱敏专家"));
  EXPECT_FALSE(fs::exists(home() / "escape.txt"));

  // A pack file carrying such a name is not imported, and one already stored
  // is not exported under a cut name.
  write_test_file(dir_.path() / "nul.json", "{\"name\":\"包\\u0000名\",\"dictRaw\":\"\"}");
  EXPECT_EQ(invoke("cmd_import_profile_json", "{\"path\":\"" + (dir_.path() / "nul.json").string() + "\"}").out,
            "err \"the path holds a NUL byte\"\n");
  write_test_file(data() / "profiles" / "p_nul.json", "{\"id\":\"p_nul\",\"name\":\"包\\u0000名\"}");
  EXPECT_EQ(invoke("cmd_export_profile_json", "{\"profileId\":\"p_nul\",\"autoOpenFolder\":false}").out,
            "err \"导出词库包失败: the path holds a NUL byte\"\n");
  EXPECT_FALSE(fs::exists(exports() / "词库包_包.json"));
}

}  // namespace
