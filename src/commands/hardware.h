// The machine's facts and the compute plan: which execution providers the
// model runtime tries for a compute preference, and the line the page shows.
// The facts are those of the build, not probed.
#pragma once

#include <optional>
#include <string>

#include "model/model_records.h"
#include "model/settings.h"

namespace tr::commands {

struct PlatformFacts {
  std::string os;    // "windows", "macos", "linux"
  std::string arch;  // "x86_64", "aarch64"
  std::optional<std::string> gpu_name;
  bool gpu_available = false;
};

// The facts of this build: on Linux os "linux", the build's architecture,
// no GPU backend. The same on every call.
PlatformFacts platform_facts();

// The plan for `preference` on a machine with `facts`:
//   cpu_only                  -> [cpu] twice, "仅 CPU 模式（已禁用 GPU 加速）"
//   auto, GPU, windows        -> [directml, cpu] twice, "{gpu} · DirectML 优先（自动回退 CPU）"
//   auto, GPU, macos          -> [coreml, cpu] / [metal, cpu], "{gpu} · Metal / CoreML 优先（自动回退 CPU）"
//   auto, anything else       -> [cpu] twice, "未检测到可用 GPU 加速后端，已自动回退 CPU"
model::HardwareInfo build_hardware_info(model::ComputePreference preference, const PlatformFacts& facts);

// build_hardware_info over platform_facts().
model::HardwareInfo hardware_info(model::ComputePreference preference);

// Answer of cmd_get_hardware_info: the given preference, else the saved one
// ("auto" when the settings cannot be loaded).
model::HardwareInfo hardware_info_for_request(std::optional<model::ComputePreference> preference);

}  // namespace tr::commands
