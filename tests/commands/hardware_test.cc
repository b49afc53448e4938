/*
 * Checks how a compute preference and the facts about a machine become the provider chains and the
 * summary line shown for them. The table passes made-up facts, so the Windows and macOS plans are
 * tested on any system; the last test reads the facts of the real build.
 */
#include "commands/hardware.h"

#include <gtest/gtest.h>

namespace tr::commands {
namespace {

using model::ComputePreference;
using model::ProviderKind;

// Joins the provider names in order of preference, so that one string comparison covers both
// content and order: "directml,cpu".
std::string chain(const std::vector<ProviderKind>& c) {
  std::string out;
  for (ProviderKind k : c) out += std::string(out.empty() ? "" : ",") + std::string(model::provider_kind_name(k));
  return out;
}

TEST(BuildHardwareInfo, Plans) {
  struct Case {
    const char* label;
    ComputePreference pref;
    PlatformFacts facts;
    const char* onnx;
    const char* gguf;
    const char* summary;
  } cases[] = {
      {"cpu only on windows", ComputePreference::kCpuOnly, {"windows", "x86_64", "DirectML GPU", true}, "cpu", "cpu",
       "仅 CPU 模式（已禁用 GPU 加速）"},
      {"auto on windows", ComputePreference::kAuto, {"windows", "x86_64", "DirectML GPU", true}, "directml,cpu",
       "directml,cpu", "DirectML GPU · DirectML 优先（自动回退 CPU）"},
      {"auto on windows, unnamed gpu", ComputePreference::kAuto, {"windows", "x86_64", std::nullopt, true},
       "directml,cpu", "directml,cpu", "DirectML GPU · DirectML 优先（自动回退 CPU）"},
      {"auto on macos, unnamed gpu", ComputePreference::kAuto, {"macos", "aarch64", std::nullopt, true},
       "coreml,cpu", "metal,cpu", "Apple Silicon · Metal / CoreML 优先（自动回退 CPU）"},
      {"auto on macos, no gpu", ComputePreference::kAuto, {"macos", "aarch64", std::nullopt, false}, "cpu", "cpu",
       "未检测到可用 GPU 加速后端，已自动回退 CPU"},
      {"auto on linux", ComputePreference::kAuto, {"linux", "x86_64", std::nullopt, false}, "cpu", "cpu",
       "未检测到可用 GPU 加速后端，已自动回退 CPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model::HardwareInfo h = build_hardware_info(c.pref, c.facts);
    EXPECT_EQ(h.os, c.facts.os);
    EXPECT_EQ(h.arch, c.facts.arch);
    EXPECT_EQ(h.gpu_available, c.facts.gpu_available);
    // An unnamed GPU stays unnamed here, although the summary shows a general label such as "Apple
    // Silicon" in its place.
    EXPECT_EQ(h.gpu_name, c.facts.gpu_name);
    EXPECT_EQ(h.compute_preference, c.pref);
    EXPECT_EQ(chain(h.onnx_provider_chain), c.onnx);
    EXPECT_EQ(chain(h.gguf_provider_chain), c.gguf);
    EXPECT_EQ(h.active_summary, c.summary);
  }
}

// Holds only for a Linux build. The architecture is left out because it differs between machines.
TEST(PlatformFacts, LinuxBuildHasNoGpuBackend) {
  PlatformFacts f = platform_facts();
  EXPECT_EQ(f.os, "linux");
  EXPECT_FALSE(f.gpu_available);
  EXPECT_FALSE(f.gpu_name.has_value());
}

}  // namespace
}  // namespace tr::commands
