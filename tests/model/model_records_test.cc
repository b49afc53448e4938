/*
 * Pins the exact JSON text and error messages of the model record codecs, so a change in key
 * order, null handling, wording or reported column fails here. The parse functions return a result
 * that holds either a record or an error, which is why the tests check ok() before they
 * dereference it. Refusals sit in local tables of input and expected message, and SCOPED_TRACE
 * names the failing row. The write-only records are compared with literal strings instead of being
 * read back.
 */
#include "model/model_records.h"

#include <string>

#include <gtest/gtest.h>

namespace tr::model {
namespace {

TEST(InstalledModelMetadataCodec, RoundTripAndPrettyForm) {
  InstalledModelMetadata m;
  m.model_id = "ner-small";
  m.install_origin = InstallOrigin::kManualImport;
  m.verification_status = VerificationStatus::kUnverifiedCustom;
  m.primary_file = "onnx/model.onnx";
  m.installed_at = "2026-05-06T07:08:09Z";
  const std::string text = serialize_installed_metadata(m);
  // The optional sha256 and source_url are still unset here, and the text must show them as null
  // instead of leaving the keys out. The pretty form indents by two spaces and ends at the brace,
  // with no final newline.
  EXPECT_EQ(text,
            "{\n"
            "  \"modelId\": \"ner-small\",\n"
            "  \"installOrigin\": \"manual_import\",\n"
            "  \"verificationStatus\": \"unverified_custom\",\n"
            "  \"sha256\": null,\n"
            "  \"primaryFile\": \"onnx/model.onnx\",\n"
            "  \"installedAt\": \"2026-05-06T07:08:09Z\",\n"
            "  \"sourceUrl\": null\n"
            "}");
  auto back = parse_installed_metadata_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);

  // Filling both optionals covers the branch that the first round trip left as null. The digest
  // must come back as AB12, so the round trip may not change its letter case.
  m.sha256 = "AB12";
  m.source_url = "https://example.invalid/m.zip";
  back = parse_installed_metadata_json(serialize_installed_metadata(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);

  // An array fills the members by position, in the same order as the writer's keys: the fourth
  // element, null, is sha256 and the fifth, an empty string, is primaryFile. Reordering the
  // members would silently change what such arrays mean.
  auto arr = parse_installed_metadata_json(
      R"(["m","builtin","builtin",null,"","2026-01-01T00:00:00Z",null])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->install_origin, InstallOrigin::kBuiltin);
  EXPECT_EQ(arr->verification_status, VerificationStatus::kBuiltin);
}

TEST(InstalledModelMetadataCodec, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and show where reading stopped. A missing field is noticed at the closing
  // brace (94 in the first row), an unknown variant at the closing quote of its string (46), and a
  // duplicate at the closing quote of the second key (24), before its value is read. The first row
  // also lacks sha256 and sourceUrl, yet only installedAt is reported, so an object may omit those
  // two. The array form is stricter: six elements are refused although the absent seventh is the
  // optional sourceUrl.
  const Case cases[] = {
      {R"({"modelId":"m","installOrigin":"downloaded","verificationStatus":"verified","primaryFile":"f"})",
       "missing field `installedAt` at line 1 column 94"},
      {R"({"primaryFile":"f"})", "missing field `modelId` at line 1 column 19"},
      {R"({"modelId":"m","installOrigin":"Manual_Import"})",
       "unknown variant `Manual_Import`, expected one of `builtin`, `downloaded`, `manual_import`, `local_scan` "
       "at line 1 column 46"},
      {R"({"verificationStatus":"ok"})",
       "unknown variant `ok`, expected one of `verified`, `unverified_custom`, `builtin` at line 1 column 26"},
      {R"({"modelId":"m","modelId":"m"})", "duplicate field `modelId` at line 1 column 24"},
      {R"(["m","builtin","builtin",null,"","t"])",
       "invalid length 6, expected struct InstalledModelMetadata with 7 elements at line 1 column 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_installed_metadata_json(c.text);
    // A fatal assertion returns from the whole test, so later rows do not run once a row is
    // wrongly accepted. It has to be fatal because error() is read next.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
  // The one-key object form of an enumeration reads like the string.
  auto obj = parse_installed_metadata_json(
      R"({"modelId":"m","installOrigin":{"local_scan":null},"verificationStatus":"verified",)"
      R"("primaryFile":"f","installedAt":"t"})");
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(obj->install_origin, InstallOrigin::kLocalScan);
}

TEST(HfConfigCodec, Id2LabelMap) {
  // Repeated keys inside the map are accepted and the last one wins, so "0" ends as B-ORG and not
  // O. Unknown members such as architectures and nested are skipped whatever their depth.
  auto two = parse_hf_config_json(
      R"({"architectures":["X"],"id2label":{"0":"O","1":"B-PER","0":"B-ORG"},"nested":{"a":{"b":[1]}}})");
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_TRUE(two->id2label.has_value());
  EXPECT_EQ(*two->id2label, (std::map<std::string, std::string>{{"0", "B-ORG"}, {"1", "B-PER"}}));

  // An absent key, an explicit null and a one-element array holding null all mean that there is no
  // label map. The empty array is different: it is refused in the table below.
  for (const char* text : {"{}", R"({"id2label":null})", R"([null])"}) {
    SCOPED_TRACE(text);
    auto none = parse_hf_config_json(text);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->id2label.has_value());
  }

  struct Case {
    const char* text;
    const char* error;
  };
  // A scalar of the wrong type is consumed before the error, so the column is its last character
  // (18). A wrong container is rejected on sight of its bracket, so the column stays on the colon
  // before it (12, with the bracket at 13). A repeated id2label member is an error, unlike a
  // repeated key inside the map.
  const Case cases[] = {
      {R"({"id2label":{"0":1}})", "invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"id2label":{},"id2label":{}})", "duplicate field `id2label` at line 1 column 25"},
      {"[]", "invalid length 0, expected struct HfTokenClassificationConfig with 1 element at line 1 column 2"},
      {R"({"id2label":["O"]})", "invalid type: sequence, expected a map at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_hf_config_json(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(RemoteManifestCodec, DefaultsEntriesAndRefusals) {
  // Both members have defaults, so even an empty array is a complete manifest.
  for (const char* text : {"{}", "[]"}) {
    auto empty = parse_remote_manifest_json(text);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, RemoteModelManifest{});
  }
  // The second "a" replaces the first entry as a whole, without merging: the url a.onnx is gone
  // and only bytes and filename are set.
  auto m = parse_remote_manifest_json(
      R"({"version":2,"models":{"a":{"url":"a.onnx"},"b":{},"a":{"bytes":10,"sha256":null,"filename":"f"}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, 2u);
  // The size is checked before indexing because operator[] on a standard map inserts a default
  // entry for a missing key, which would let the check on "b" pass without any "b" in the input.
  ASSERT_EQ(m->models.size(), 2u);
  EXPECT_EQ(m->models["a"], (RemoteManifestModelEntry{std::nullopt, std::nullopt, 10, "f"}));
  EXPECT_EQ(m->models["b"], RemoteManifestModelEntry{});

  auto entry = parse_manifest_entry_json(R"({"url":"https://x/y"})");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(*entry, (RemoteManifestModelEntry{"https://x/y", std::nullopt, std::nullopt, std::nullopt}));
  // The positions are url, sha256, bytes and filename, so 5 lands in bytes.
  auto entry_arr = parse_manifest_entry_json(R"([null,"ab",5,null])");
  ASSERT_TRUE(entry_arr.ok()) << entry_arr.error();
  EXPECT_EQ(entry_arr->bytes, 5u);

  struct Case {
    const char* text;
    bool entry;  // parse as an entry rather than a manifest
    const char* error;
  };
  // A manifest array may hold at most two elements, so the 3 at column 7 counts as trailing
  // characters. An entry array needs all four, with null for unset ones, although an entry object
  // may be empty. For bytes, -5 has the right type but is out of range, while 1.5 is the wrong
  // type, hence the two different messages.
  const Case cases[] = {
      {R"({"models":[]})", false, "invalid type: sequence, expected a map at line 1 column 10"},
      {R"([1,{},3])", false, "trailing characters at line 1 column 7"},
      {R"({"version":1,"version":1})", false, "duplicate field `version` at line 1 column 22"},
      {R"({"bytes":-5})", true, "invalid value: integer `-5`, expected u64 at line 1 column 11"},
      {R"({"bytes":1.5})", true, "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {R"([null,null,null])", true,
       "invalid length 3, expected struct RemoteManifestModelEntry with 4 elements at line 1 column 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err = c.entry ? parse_manifest_entry_json(c.text).error() : parse_remote_manifest_json(c.text).error();
    EXPECT_EQ(err, c.error);
  }
}

TEST(ModelWriters, CompactForms) {
  ModelEntry e;
  e.id = "ner";
  e.name = "实体";
  e.size = "12 MB";
  e.ram_mb = 256;
  e.runtime = "ONNX Runtime";
  e.badge = "推荐";
  e.badge_rec = true;
  e.desc = "d";
  e.download_available = true;
  e.expected_bytes = 123;
  EXPECT_EQ(serialize_model_entry_json(e),
            R"({"id":"ner","name":"实体","size":"12 MB","ramMb":256,"runtime":"ONNX Runtime","badge":"推荐",)"
            R"("badgeRec":true,"desc":"d","installed":false,"enabled":false,"localPath":null,)"
            R"("installOrigin":null,"verificationStatus":null,"downloadAvailable":true,"artifactFilename":null,)"
            R"("expectedBytes":123,"expectedSha256":null,"installedAt":null,"engineReady":false,"engineNote":null})");
  e.install_origin = InstallOrigin::kDownloaded;
  e.verification_status = VerificationStatus::kVerified;
  const std::string one = serialize_model_entry_json(e);
  EXPECT_NE(one.find(R"("installOrigin":"downloaded","verificationStatus":"verified")"), std::string::npos);
  // The list form must be the single-entry texts joined by commas without spaces, so both writers
  // have to stay in step.
  EXPECT_EQ(serialize_model_entry_list_json({e, e}), "[" + one + "," + one + "]");
  EXPECT_EQ(serialize_model_entry_list_json({}), "[]");

  // The provider chains are ordered lists, and the writer must keep the given order: directml
  // stays ahead of cpu.
  HardwareInfo h{"linux", "x86_64", false, std::nullopt, ComputePreference::kCpuOnly,
                 {ProviderKind::kCpu}, {ProviderKind::kDirectml, ProviderKind::kCpu}, "CPU"};
  EXPECT_EQ(serialize_hardware_info(h),
            R"({"os":"linux","arch":"x86_64","gpuAvailable":false,"gpuName":null,"computePreference":"cpu_only",)"
            R"("onnxProviderChain":["cpu"],"ggufProviderChain":["directml","cpu"],"activeSummary":"CPU"})");

  ModelDownloadProgress p{"ner", 1024, std::nullopt, 0, DownloadStage::kVerifying, std::nullopt};
  EXPECT_EQ(serialize_download_progress(p),
            R"({"modelId":"ner","downloadedBytes":1024,"totalBytes":null,"speedBytesPerSec":0,)"
            R"("stage":"verifying","error":null})");
  // This is 2^64 - 1, the largest unsigned 64-bit value. It must be printed digit for digit, which
  // a detour through a signed integer or a double would break.
  p.total_bytes = 18446744073709551615u;
  p.stage = DownloadStage::kCancelled;
  p.error = "已取消";
  EXPECT_EQ(serialize_download_progress(p),
            R"({"modelId":"ner","downloadedBytes":1024,"totalBytes":18446744073709551615,"speedBytesPerSec":0,)"
            R"("stage":"cancelled","error":"已取消"})");
}

TEST(ProviderKindNames, ThreeForms) {
  struct Row {
    ProviderKind kind;
    const char* json;
    const char* label;
    const char* message;
  };
  // The message form is the JSON name with its first letter raised, so it differs from the label
  // where the label has inner capitals: Coreml against CoreML, Cpu against CPU.
  const Row rows[] = {
      {ProviderKind::kCoreml, "coreml", "CoreML", "Coreml"},
      {ProviderKind::kMetal, "metal", "Metal", "Metal"},
      {ProviderKind::kDirectml, "directml", "DirectML", "Directml"},
      {ProviderKind::kCuda, "cuda", "CUDA", "Cuda"},
      {ProviderKind::kCpu, "cpu", "CPU", "Cpu"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    EXPECT_EQ(provider_kind_name(r.kind), r.json);
    EXPECT_EQ(provider_kind_label(r.kind), r.label);
    EXPECT_EQ(provider_kind_message_name(r.kind), r.message);
  }
  EXPECT_EQ(download_stage_name(DownloadStage::kExtracting), "extracting");
  EXPECT_EQ(install_origin_name(InstallOrigin::kLocalScan), "local_scan");
  EXPECT_EQ(verification_status_name(VerificationStatus::kUnverifiedCustom), "unverified_custom");
}

}  // namespace
}  // namespace tr::model
