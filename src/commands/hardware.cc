/*
 * Turns a compute preference into the provider lists and summary line of a HardwareInfo. A missing
 * preference is settled first from the saved settings, then the platform facts are taken from
 * preprocessor branches, and one chain of conditions maps the two to a plan. The planning step
 * reads nothing but its arguments, so any combination of facts can be passed to it.
 */
#include "commands/hardware.h"

#include "commands/settings_store.h"

namespace tr::commands {

PlatformFacts platform_facts() {
  PlatformFacts f;
#if defined(_WIN32)
  f.os = "windows";
  f.gpu_name = "DirectML GPU";
  f.gpu_available = true;
#elif defined(__APPLE__)
  f.os = "macos";
#else
  f.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  f.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  f.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  f.arch = "x86";
#else
  f.arch = "unknown";
#endif
  return f;
}

model::HardwareInfo build_hardware_info(model::ComputePreference preference, const PlatformFacts& facts) {
  using model::ProviderKind;
  model::HardwareInfo h;
  h.os = facts.os;
  h.arch = facts.arch;
  h.gpu_available = facts.gpu_available;
  h.gpu_name = facts.gpu_name;
  h.compute_preference = preference;
  // Tested before the GPU branches so that this preference wins over an available GPU. The facts
  // copied above stay as they are: on Windows the record then says gpu_available true while both
  // chains hold only the CPU.
  if (preference == model::ComputePreference::kCpuOnly) {
    h.onnx_provider_chain = {ProviderKind::kCpu};
    h.gguf_provider_chain = {ProviderKind::kCpu};
    h.active_summary = "仅 CPU 模式（已禁用 GPU 加速）";
  } else if (facts.gpu_available && facts.os == "windows") {
    h.onnx_provider_chain = {ProviderKind::kDirectml, ProviderKind::kCpu};
    h.gguf_provider_chain = {ProviderKind::kDirectml, ProviderKind::kCpu};
    h.active_summary = facts.gpu_name.value_or("DirectML GPU") + " · DirectML 优先（自动回退 CPU）";
  } else if (facts.gpu_available && facts.os == "macos") {
    h.onnx_provider_chain = {ProviderKind::kCoreml, ProviderKind::kCpu};
    h.gguf_provider_chain = {ProviderKind::kMetal, ProviderKind::kCpu};
    h.active_summary = facts.gpu_name.value_or("Apple Silicon") + " · Metal / CoreML 优先（自动回退 CPU）";
  } else {
    h.onnx_provider_chain = {ProviderKind::kCpu};
    h.gguf_provider_chain = {ProviderKind::kCpu};
    h.active_summary = "未检测到可用 GPU 加速后端，已自动回退 CPU";
  }
  return h;
}

model::HardwareInfo hardware_info(model::ComputePreference preference) {
  return build_hardware_info(preference, platform_facts());
}

model::HardwareInfo hardware_info_for_request(std::optional<model::ComputePreference> preference) {
  if (!preference) {
    Result<model::AppSettings> settings = load_settings();
    // Settings are read only when the request names no preference. Both outcomes assign a value,
    // which the dereference below relies on.
    preference = settings.ok() ? settings->compute_preference : model::ComputePreference::kAuto;
  }
  return hardware_info(*preference);
}

}  // namespace tr::commands
