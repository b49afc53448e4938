// cmd_redact_batch and the model list through build/tredaction-invoke, as the
// page calls them, with a fresh $HOME per test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/http_test_server.h"
#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

using tr::testing::TempDir;
using tr::testing::read_test_file;
using tr::testing::write_test_file;

using Outcome = tr::testing::InvokeOutcome;

class RedactionInvokeTest : public tr::testing::InvokeFixture {
 protected:
  Outcome invoke(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
    return run_invoke(args, extra_env);
  }
};

const char kRules[] =
    "{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":false,"
    "\"placeholderStyle\":\"lenticular\",\"keepAmountUnit\":false}";

std::string request(const std::string& docs, const std::string& extra) {
  return "{\"req\":{\"docs\":" + docs +
         ",\"whitelist\":[\" 乙公司 \"],\"dictRaw\":\"甲公司 | 甲司 => 企\\n乙公司 => 企\",\"autoDictTerms\":[],"
         "\"rules\":" + std::string(kRules) + extra + "}}";
}

const char kTwoDocs[] =
    "[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"甲司付款¥1,000元\"},"
    "{\"id\":\"2\",\"name\":\"b.txt\",\"content\":\"乙公司与甲公司，经办人：李明\"}]";

// Separate mappings per document, lenticular brackets, whole amounts, a
// whitelisted word-list term, an installed model that cannot be loaded (its
// warning, and the baseline standing in for it).
TEST_F(RedactionInvokeTest, BatchWithFailingModelAndBaseline) {
  write_test_file(data() / "models" / "uie" / "model.int8.onnx", "x");
  Outcome r = invoke({"cmd_redact_batch",
                      request(kTwoDocs, ",\"offlineModelEnabled\":true,\"enabledModelIds\":[\"uie\",\"corvane\"]")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ok {\"results\":[{\"docId\":\"1\",\"redactedText\":\"【企01】付款【金01】\",\"segments\":[{\"kind\":"
            "\"token\",\"token\":\"【企01】\",\"orig\":\"甲司\",\"category\":\"org\",\"source\":\"dict\"},{\"kind\":"
            "\"plain\",\"text\":\"付款\"},{\"kind\":\"token\",\"token\":\"【金01】\",\"orig\":\"¥1,000元\","
            "\"category\":\"amount\",\"source\":\"regex\"}],\"mappings\":[{\"token\":\"【企01】\",\"orig\":\"甲司\","
            "\"category\":\"org\",\"source\":\"dict\"},{\"token\":\"【金01】\",\"orig\":\"¥1,000元\",\"category\":"
            "\"amount\",\"source\":\"regex\"}],\"secretHits\":[],\"discoveredTerms\":[],\"layerStats\":{"
            "\"dictCount\":1,\"regexCount\":1,\"modelCount\":0,\"lowConfidenceCount\":0}},{\"docId\":\"2\","
            "\"redactedText\":\"乙公司与【企02】，经办人：【人01】\",\"segments\":[{\"kind\":\"plain\",\"text\":"
            "\"乙公司与\"},{\"kind\":\"token\",\"token\":\"【企02】\",\"orig\":\"甲公司\",\"category\":\"org\","
            "\"source\":\"dict\"},{\"kind\":\"plain\",\"text\":\"，经办人：\"},{\"kind\":\"token\",\"token\":"
            "\"【人01】\",\"orig\":\"李明\",\"category\":\"person\",\"source\":\"model\"}],\"mappings\":[{\"token\":"
            "\"【企02】\",\"orig\":\"甲公司\",\"category\":\"org\",\"source\":\"dict\"},{\"token\":\"【人01】\","
            "\"orig\":\"李明\",\"category\":\"person\",\"source\":\"model\"}],\"secretHits\":[],\"discoveredTerms\":"
            "[{\"text\":\"李明\",\"category\":\"person\"}],\"layerStats\":{\"dictCount\":1,\"regexCount\":0,"
            "\"modelCount\":1,\"lowConfidenceCount\":0}}],\"globalMappings\":[{\"token\":\"【企01】\",\"orig\":"
            "\"甲司\",\"category\":\"org\",\"source\":\"dict\"},{\"token\":\"【金01】\",\"orig\":\"¥1,000元\","
            "\"category\":\"amount\",\"source\":\"regex\"},{\"token\":\"【企02】\",\"orig\":\"甲公司\",\"category\":"
            "\"org\",\"source\":\"dict\"},{\"token\":\"【人01】\",\"orig\":\"李明\",\"category\":"
            "\"person\",\"source\":\"model\"}],\"discoveredTerms\":[{\"text\":\"李明\",\"category\":\"person\"}],"
            "\"activeInferenceBackends\":[],\"modelWarnings\":[\"离线模型「中文 RoBERTa-CLUENER NER (INT8)」加载失败"
            "（模型包文件缺失：目录 " +
                (data() / "models" / "uie").string() +
                " 中缺少 tokenizer.json），已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。"
                "\"]}\n");
}

// The tiny named-entity package of the engine tests, installed as "uie".
void install_tiny_model(const std::filesystem::path& models) {
  const std::filesystem::path fixture = std::filesystem::path(TR_SOURCE_DIR) / "tests/redactor/testdata/ner";
  std::filesystem::create_directories(models / "uie");
  for (const char* name : {"model.onnx", "tokenizer.json", "config.json"}) {
    std::filesystem::copy_file(fixture / name, models / "uie" / name);
  }
}

// Everything below `root` except the folder `keep` and what lies in it.
std::set<std::string> entries_outside(const std::filesystem::path& root, const std::filesystem::path& keep) {
  std::set<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (it->path() == keep) {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(it->path().lexically_relative(root).string());
  }
  return out;
}

// Lines of a network trace that reach for the network: an internet socket,
// or an internet address connected to or sent to.
std::vector<std::string> network_attempts(const std::filesystem::path& trace) {
  std::vector<std::string> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("socket(AF_INET") != std::string::npos || line.find("sa_family=AF_INET") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// A model run sends no request and writes nothing outside the data folder:
// the runtime's event collection (a collector host looked up, a device id and
// an event database under ~/.cache, a debug log in the temporary folder) never
// starts. The document makes the command line longer than 30 KB, which once
// overflowed the stack while the runtime read it at environment creation.
TEST_F(RedactionInvokeTest, ModelRunSendsNothingAndWritesOnlyTheDataFolder) {
  install_tiny_model(data() / "models");
  const std::filesystem::path tmp = dir_.path() / "tmp";
  std::filesystem::create_directories(tmp);
  const std::filesystem::path trace = dir_.path() / "network.trace";
  const bool traced = ::access("/usr/bin/strace", X_OK) == 0;
  if (traced) wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=network", "-o", trace.string()};
  std::string content;
  while (content.size() < 40000) content += "联系人王建国在北京市工作。";
  const std::string docs = "[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"" + content + "\"}]";
  std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
  // LeakSanitizer cannot run under a tracer (sanitizer builds only).
  if (traced) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  Outcome r = invoke({"cmd_redact_batch", request(docs, ",\"offlineModelEnabled\":true,\"enabledModelIds\":[\"uie\"]")},
                     env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"orig\":\"王建国\",\"category\":\"person\",\"source\":\"model\""), std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("\"modelWarnings\":[]}"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(entries_outside(home(), data()), std::set<std::string>());
  EXPECT_EQ(entries_outside(tmp, tmp), std::set<std::string>());
  if (traced) {
    EXPECT_TRUE(std::filesystem::exists(trace));
    EXPECT_EQ(network_attempts(trace), std::vector<std::string>());
  }
}

// Without offline models nothing is loaded or warned about and the baseline
// stays off; the saved settings fill in the missing model choice.
TEST_F(RedactionInvokeTest, OfflineModelsOff) {
  write_test_file(data() / "models" / "uie" / "model.int8.onnx", "x");
  Outcome r = invoke({"cmd_redact_batch", request(kTwoDocs, ",\"offlineModelEnabled\":false")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"redactedText\":\"乙公司与【企02】，经办人：李明\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"activeInferenceBackends\":[],\"modelWarnings\":[]}"), std::string::npos) << r.out;
}

TEST_F(RedactionInvokeTest, EmptyBatch) {
  Outcome r = invoke({"cmd_redact_batch", request("[]", ",\"offlineModelEnabled\":true")});
  EXPECT_EQ(r.out,
            "ok {\"results\":[],\"globalMappings\":[],\"discoveredTerms\":[],\"activeInferenceBackends\":[],"
            "\"modelWarnings\":[]}\n");
}

TEST_F(RedactionInvokeTest, ListAndRescanModels) {
  write_test_file(data() / "models" / "lfm25" / "onnx" / "model_quantized.onnx", "weights");
  Outcome list = invoke({"cmd_list_models"});
  Outcome rescan = invoke({"cmd_rescan_models"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, rescan.out);
  const std::string lfm = "{\"id\":\"lfm25\",\"name\":\"多语言 BERT-NER (INT8)\",\"size\":\"173 MB\",\"ramMb\":420,"
                          "\"runtime\":\"ONNX INT8 · GPU/CPU\",\"badge\":\"中英多语言\",\"badgeRec\":false,\"desc\":"
                          "\"多语言命名实体识别模型包（mBERT-NER INT8），支持中英混排文档中的人名、机构与地点识别。\","
                          "\"installed\":true,\"enabled\":false,\"localPath\":\"" +
                          (data() / "models" / "lfm25").string() +
                          "\",\"installOrigin\":\"local_scan\",\"verificationStatus\":\"unverified_custom\","
                          "\"downloadAvailable\":true,\"artifactFilename\":\"model_quantized.onnx\",\"expectedBytes\":"
                          "181371912,\"expectedSha256\":null,\"installedAt\":null,\"engineReady\":true,\"engineNote\":"
                          "null}]\n";
  ASSERT_GE(list.out.size(), lfm.size());
  EXPECT_EQ(list.out.substr(list.out.size() - lfm.size()), lfm);
  EXPECT_EQ(list.out.rfind("ok [{\"id\":\"corvane\"", 0), 0u);
}

// One mapping for the whole batch in hex brackets, amounts that keep their
// currency sign and word, secrecy marks reported and left in the text, and a
// session term appended to the word list.
TEST_F(RedactionInvokeTest, SharedMappingKeptUnitsAndSecretMarks) {
  Outcome r = invoke(
      {"cmd_redact_batch",
       "{\"req\":{\"docs\":[{\"id\":\"a\",\"name\":\"a.txt\",\"content\":\"绝密：甲公司合同金额¥1,000元，联系电话13812345678。\"},"
       "{\"id\":\"b\",\"name\":\"b.md\",\"content\":\"甲公司的身份证号11010519491231002x，机密，丙项目\"}],\"whitelist\":[],"
       "\"dictRaw\":\"甲公司 => 企\",\"autoDictTerms\":[\"甲公司\"],\"sessionTerms\":[{\"primary\":\"丙项目\",\"category\":"
       "\"project\",\"autoAdded\":true}],\"rules\":{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,"
       "\"sharedMapping\":true,\"placeholderStyle\":\"hex\",\"keepAmountUnit\":true},\"offlineModelEnabled\":false}}"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "ok {\"results\":[{\"docId\":\"a\",\"redactedText\":\"绝密：〔企01〕合同金额¥〔金01〕元，联系电话〔号01〕。\","
      "\"segments\":[{\"kind\":\"plain\",\"text\":\"绝密：\"},{\"kind\":\"token\",\"token\":\"〔企01〕\",\"orig\":\"甲公司\","
      "\"category\":\"org\",\"source\":\"dict\"},{\"kind\":\"plain\",\"text\":\"合同金额¥\"},{\"kind\":\"token\",\"token\":"
      "\"〔金01〕\",\"orig\":\"1,000\",\"category\":\"amount\",\"source\":\"regex\"},{\"kind\":\"plain\",\"text\":\"元，联系电话\"},"
      "{\"kind\":\"token\",\"token\":\"〔号01〕\",\"orig\":\"13812345678\",\"category\":\"phone\",\"source\":\"regex\"},"
      "{\"kind\":\"plain\",\"text\":\"。\"}],\"mappings\":[{\"token\":\"〔企01〕\",\"orig\":\"甲公司\",\"category\":\"org\","
      "\"source\":\"dict\"},{\"token\":\"〔金01〕\",\"orig\":\"1,000\",\"category\":\"amount\",\"source\":\"regex\"},"
      "{\"token\":\"〔号01〕\",\"orig\":\"13812345678\",\"category\":\"phone\",\"source\":\"regex\"}],\"secretHits\":"
      "[\"绝密\"],\"discoveredTerms\":[],\"layerStats\":{\"dictCount\":1,\"regexCount\":2,\"modelCount\":0,"
      "\"lowConfidenceCount\":0}},{\"docId\":\"b\",\"redactedText\":\"〔企01〕的身份证号〔证01〕，机密，〔项01〕\","
      "\"segments\":[{\"kind\":\"token\",\"token\":\"〔企01〕\",\"orig\":\"甲公司\",\"category\":\"org\",\"source\":\"dict\"},"
      "{\"kind\":\"plain\",\"text\":\"的身份证号\"},{\"kind\":\"token\",\"token\":\"〔证01〕\",\"orig\":\"11010519491231002x\","
      "\"category\":\"id_card\",\"source\":\"regex\"},{\"kind\":\"plain\",\"text\":\"，机密，\"},{\"kind\":\"token\",\"token\":"
      "\"〔项01〕\",\"orig\":\"丙项目\",\"category\":\"project\",\"source\":\"dict\"}],\"mappings\":[{\"token\":\"〔企01〕\","
      "\"orig\":\"甲公司\",\"category\":\"org\",\"source\":\"dict\"},{\"token\":\"〔证01〕\",\"orig\":\"11010519491231002x\","
      "\"category\":\"id_card\",\"source\":\"regex\"},{\"token\":\"〔项01〕\",\"orig\":\"丙项目\",\"category\":\"project\","
      "\"source\":\"dict\"}],\"secretHits\":[\"机密\"],\"discoveredTerms\":[],\"layerStats\":{\"dictCount\":2,"
      "\"regexCount\":1,\"modelCount\":0,\"lowConfidenceCount\":0}}],\"globalMappings\":[{\"token\":\"〔企01〕\",\"orig\":"
      "\"甲公司\",\"category\":\"org\",\"source\":\"dict\"},{\"token\":\"〔金01〕\",\"orig\":\"1,000\",\"category\":\"amount\","
      "\"source\":\"regex\"},{\"token\":\"〔号01〕\",\"orig\":\"13812345678\",\"category\":\"phone\",\"source\":\"regex\"},"
      "{\"token\":\"〔证01〕\",\"orig\":\"11010519491231002x\",\"category\":\"id_card\",\"source\":\"regex\"},{\"token\":"
      "\"〔项01〕\",\"orig\":\"丙项目\",\"category\":\"project\",\"source\":\"dict\"}],\"discoveredTerms\":[],"
      "\"activeInferenceBackends\":[],\"modelWarnings\":[]}\n");
}

// Uninstall removes the model's folder and its download leftovers and nothing
// else; the built-in baseline and malformed ids are refused before anything
// is removed.
// An import killed between its two renames leaves the model set aside in
// ".staging" with no model folder: the next start moves it back (it is
// listed as installed), and an uninstall then takes it away for good.
TEST_F(RedactionInvokeTest, SetAsideModelComesBack) {
  const auto models = data() / "models";
  const auto backup = models / ".staging" / "uie-backup-0b6c3f0e-5d4a-4c1b-9a57-1e2f3a4b5c6d";
  write_test_file(backup / "onnx" / "model.int8.onnx", "weights");
  Outcome list = invoke({"cmd_list_models"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\"localPath\":\"" + (models / "uie").string() + "\""), std::string::npos) << list.out;
  EXPECT_EQ(read_test_file(models / "uie" / "onnx" / "model.int8.onnx"), "weights");
  EXPECT_FALSE(std::filesystem::exists(backup));

  std::filesystem::rename(models / "uie", backup);
  Outcome removed = invoke({"cmd_uninstall_model", "{\"modelId\":\"uie\"}"});
  EXPECT_EQ(removed.out, "ok null\n");
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_FALSE(std::filesystem::exists(models / "uie"));
}

TEST_F(RedactionInvokeTest, UninstallModel) {
  const auto models = data() / "models";
  write_test_file(models / "uie" / "onnx" / "model.int8.onnx", "x");
  write_test_file(models / ".downloads" / "uie.part", "partial");
  write_test_file(models / ".downloads" / "uie" / "tokenizer.json", "{}");
  write_test_file(models / ".downloads" / "lfm25.part", "partial");
  write_test_file(models / "lfm25" / "model_quantized.onnx", "x");

  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"corvane", "err \"内置基线模型不可卸载\"\n"},
      {"../lfm25", "err \"无效的模型 ID: ../lfm25\"\n"},
      {"", "err \"无效的模型 ID: \"\n"},
      {"aiguard", "ok null\n"},  // not installed: nothing to remove
      {"uie", "ok null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Outcome r = invoke({"cmd_uninstall_model", std::string("{\"modelId\":\"") + c.id + "\"}"});
    EXPECT_EQ(r.out, c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(models / "uie"));
  EXPECT_FALSE(std::filesystem::exists(models / ".downloads" / "uie.part"));
  EXPECT_FALSE(std::filesystem::exists(models / ".downloads" / "uie"));
  EXPECT_TRUE(std::filesystem::exists(models / ".downloads" / "lfm25.part"));
  EXPECT_TRUE(std::filesystem::exists(models / "lfm25" / "model_quantized.onnx"));
  // The uninstalled model is listed as not installed again.
  Outcome list = invoke({"cmd_list_models"});
  EXPECT_NE(list.out.find("\"id\":\"uie\",\"name\":\"中文 RoBERTa-CLUENER NER (INT8)\""), std::string::npos);
  EXPECT_EQ(list.out.find("\"localPath\":\"" + (models / "uie").string()), std::string::npos) << list.out;
}

// With no download running, cancelling answers false; a malformed id is
// refused with the id check's text.
TEST_F(RedactionInvokeTest, CancelModelDownload) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"uie", "ok false\n"},
      {"corvane", "ok false\n"},
      {"a b", "err \"无效的模型 ID: a b\"\n"},
      {"a/b", "err \"无效的模型 ID: a/b\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Outcome r = invoke({"cmd_cancel_model_download", std::string("{\"modelId\":\"") + c.id + "\"}"});
    EXPECT_EQ(r.out, c.want);
  }
}

// Importing a picked file installs it under the model's folder and answers
// that folder; the list then shows the model as imported. Refusals come back
// with the import's texts and leave nothing behind.
TEST_F(RedactionInvokeTest, ImportOfflineModel) {
  const auto picked = dir_.path() / "picked";
  write_test_file(picked / "model.int8.onnx", "weights");
  write_test_file(picked / "weights.pt", "weights");
  write_test_file(picked / "empty.onnx", "");
  const auto models = data() / "models";
  auto import = [&](const std::string& id, const std::filesystem::path& path) {
    return invoke({"cmd_import_offline_model", "{\"modelId\":\"" + id + "\",\"sourcePath\":\"" + path.string() + "\"}"});
  };
  struct Case {
    std::string id;
    std::filesystem::path path;
    std::string want;
  } cases[] = {
      {"corvane", picked / "model.int8.onnx", "err \"内置基线模型不可覆盖导入\"\n"},
      {"uie", picked / "missing.onnx", "err \"所选离线模型文件不存在\"\n"},
      {"uie", picked / "empty.onnx", "err \"所选离线模型文件为空\"\n"},
      {"uie", picked, "err \"所选路径不是有效文件\"\n"},
      {"uie", picked / "weights.pt", "err \"不支持的模型包文件格式：weights.pt（仅支持 .zip / .onnx / .gguf / .bin）\"\n"},
      {"uie", picked / "model.int8.onnx", "ok \"" + (models / "uie").string() + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(import(c.id, c.path).out, c.want);
  }
  EXPECT_EQ(read_test_file(models / "uie" / "model.int8.onnx"), "weights");
  Outcome list = invoke({"cmd_list_models"});
  EXPECT_NE(list.out.find("\"installed\":true,\"enabled\":false,\"localPath\":\"" + (models / "uie").string() +
                          "\",\"installOrigin\":\"manual_import\",\"verificationStatus\":\"unverified_custom\""),
            std::string::npos)
      << list.out;
  EXPECT_TRUE(std::filesystem::is_empty(models / ".staging"));
}

// A download from a custom source on a local server, through the real task
// row: events in order, the installed folder as the answer; strict offline
// mode refuses before any request.
TEST_F(RedactionInvokeTest, DownloadModelFromCustomSource) {
  tr::testing::HttpTestServer server;
  const std::string body = "GGUF" + std::string(3000, 'w');
  server.handle("/src/aiguard/aiguard-0.6b-pii-q4.gguf", tr::testing::serve_file_with_ranges(body));
  server.respond("/src/manifest.json", tr::testing::TestHttpResponse::text(200, "{\"models\":{}}"));
  const auto settings = data() / "settings.json";
  write_test_file(settings, "{\"customModelSourceUrl\":\"" + server.url("/src") + "\"}");

  Outcome r = invoke({"cmd_download_model", "{\"modelId\":\"aiguard\"}"});
  const auto folder = data() / "models" / "aiguard";
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "event model-download-progress {\"modelId\":\"aiguard\",\"downloadedBytes\":0,\"totalBytes\":3004,"
            "\"speedBytesPerSec\":0,\"stage\":\"downloading\",\"error\":null}");
  for (const char* stage : {"verifying", "extracting", "done"}) {
    EXPECT_NE(r.out.find("{\"modelId\":\"aiguard\",\"downloadedBytes\":3004,\"totalBytes\":3004,\"speedBytesPerSec\":0,"
                         "\"stage\":\"" + std::string(stage) + "\",\"error\":null}"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(r.out.substr(r.out.rfind("ok ")), "ok \"" + folder.string() + "\"\n");
  EXPECT_EQ(read_test_file(folder / "aiguard-0.6b-pii-q4.gguf"), body);
  EXPECT_EQ(server.requests().size(), 2u);

  write_test_file(settings, "{\"strictOfflineMode\":true,\"customModelSourceUrl\":\"" + server.url("/src") + "\"}");
  r = invoke({"cmd_download_model", "{\"modelId\":\"nope\"}"});
  EXPECT_EQ(r.out,
            "err \"当前已开启严格纯离线模式，已禁止应用内模型下载。请先关闭严格纯离线模式，或使用「手动导入」安装模型包。\"\n");
  EXPECT_EQ(server.requests().size(), 2u);
}

// An installed model whose one step runs on past the run limit (one
// NonMaxSuppression over many boxes) does not hold the batch: the command
// answers a grace after the limit with the model's warning and the baseline
// in its place, the model is not listed as active, the security summary
// names no model, and the tool ends normally while the left run may still
// be going.
TEST_F(RedactionInvokeTest, ModelRunThatWillNotStopIsAbandoned) {
  const std::filesystem::path ner =
      std::filesystem::path(TR_TESTDATA_DIR).parent_path().parent_path() / "redactor" / "testdata" / "ner";
  const auto uie = data() / "models" / "uie";
  write_test_file(uie / "model.int8.onnx", read_test_file(ner / "slow_nms.onnx"));
  write_test_file(uie / "tokenizer.json", read_test_file(ner / "tokenizer.json"));
  write_test_file(uie / "config.json", read_test_file(ner / "config.json"));
  const auto started = std::chrono::steady_clock::now();
  Outcome r = invoke({"cmd_redact_batch",
                      request(kTwoDocs, ",\"offlineModelEnabled\":true,\"enabledModelIds\":[\"uie\"]"),
                      "cmd_get_security_status"},
                     {"TR_INVOKE_INFERENCE_LIMIT_MS=300", "TR_INVOKE_INFERENCE_GRACE_MS=300"});
  // The model's step alone runs for several seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t batch_end = r.out.find('\n');
  ASSERT_NE(batch_end, std::string::npos) << r.out;
  const std::string batch = r.out.substr(0, batch_end);
  EXPECT_NE(batch.find("\"activeInferenceBackends\":[],\"modelWarnings\":[\"离线模型「中文 RoBERTa-CLUENER NER (INT8)」"
                       "暂不可运行（ONNX 模型推理失败：单次推理超过 300 毫秒仍未结束，已中止），已自动降级为词库 + 正则 + "
                       "内置启发式基线，请人工复核。\"]}"),
            std::string::npos)
      << batch;
  EXPECT_NE(batch.find("\"orig\":\"李明\",\"category\":\"person\""), std::string::npos) << batch;
  const std::string status = r.out.substr(batch_end + 1);
  EXPECT_NE(status.find("\"activeModelName\":\"未启用模型\",\"activeBackend\":\"未启用模型\""), std::string::npos)
      << status;
}

// Strict offline mode saved by another process (here the test itself)
// while a download runs ends that download within two seconds, as a
// cancellation: the server below would trickle its body for 20 s.
TEST_F(RedactionInvokeTest, StrictModeSavedElsewhereStopsADownload) {
  tr::testing::HttpTestServer server;
  const std::string path = "/src/aiguard/aiguard-0.6b-pii-q4.gguf";
  tr::testing::TestHttpResponse trickle = tr::testing::TestHttpResponse::text(200, "GGUF" + std::string(196, 'w'));
  trickle.chunk_size = 1;
  trickle.chunk_delay = std::chrono::milliseconds(100);
  server.respond(path, trickle);
  server.respond("/src/manifest.json", tr::testing::TestHttpResponse::text(200, "{\"models\":{}}"));
  const auto settings = data() / "settings.json";
  const std::string source = "\"customModelSourceUrl\":\"" + server.url("/src") + "\"";
  write_test_file(settings, "{" + source + "}");

  std::chrono::steady_clock::time_point saved;
  std::thread other_process([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto started = [&] {
      for (const tr::testing::TestHttpRequest& r : server.requests()) {
        if (r.path == path) return true;
      }
      return false;
    };
    while (!started() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    write_test_file(settings, "{\"strictOfflineMode\":true," + source + "}");
    saved = std::chrono::steady_clock::now();
  });
  Outcome r = invoke({"cmd_download_model", "{\"modelId\":\"aiguard\"}"});
  const auto ended = std::chrono::steady_clock::now();
  other_process.join();
  EXPECT_LT(ended - saved, std::chrono::seconds(2));
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "err \"模型下载已取消\"\n") << r.out;
  EXPECT_NE(r.out.find("\"stage\":\"cancelled\""), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(data() / "models" / "aiguard"));
}

}  // namespace
