// The ONNX Runtime library unpacked by the set-up is found and linked by the
// build, and answers for the C API version our header declares.
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

namespace {

TEST(OnnxRuntimeLinkTest, ApiOfTheHeaderVersionIsAvailable) {
  const OrtApiBase* base = OrtGetApiBase();
  ASSERT_NE(base, nullptr);
  EXPECT_STRNE(base->GetVersionString(), "");
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  ASSERT_NE(api, nullptr) << "runtime " << base->GetVersionString();
  OrtEnv* env = nullptr;
  OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "link-test", &env);
  ASSERT_EQ(status, nullptr) << api->GetErrorMessage(status);
  api->ReleaseEnv(env);
}

}  // namespace
