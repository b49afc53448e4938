// The free space every write of a model (a download, an unpack, the copy of
// a model file) always leaves on the file system it writes to: min(512 MiB,
// 10 % of its size). Each asks the same probe before it starts and before
// each write, and stops before the one that would pass the line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::redactor {

// The size of a file system and the space its users may still fill.
struct DiskSpace {
  uint64_t capacity = 0;
  uint64_t available = 0;
};
using DiskSpaceProbe = std::function<Result<DiskSpace>(const std::filesystem::path&)>;
// The file system that holds `path`. Error: the system's text.
Result<DiskSpace> probe_disk_space(const std::filesystem::path& path);

// The free space a download or unpack always leaves: 512 MiB, or 10 % of a
// file system smaller than 5 GiB.
inline constexpr uint64_t kDownloadDiskReserveBytes = uint64_t{512} << 20;
uint64_t download_disk_reserve(uint64_t capacity);

// What is being written, for the refusal's text.
enum class DiskWriter { kDownload, kUnpack, kCopy };

// What a folder or an empty file takes on the disk: a block.
inline constexpr uint64_t kDiskBlockBytes = 4096;

// Whether `bytes` more may be written into the folder `dir` and still leave
// its file system the reserve. None when they may (or when no probe is given
// or the space cannot be read); otherwise the refusal: "磁盘空间不足：继续下载
// 将使数据目录所在磁盘的可用空间低于 {reserve}（…；还需写入 {bytes}，当前可用
// {available}），已停止下载并删除临时文件" (an unpack: "…继续解压…已停止解压并删除
// 已解压的文件"; a copy: "…继续复制模型文件…已停止复制并删除已复制的文件").
std::optional<std::string> disk_reserve_shortfall(const DiskSpaceProbe& probe, const std::filesystem::path& dir,
                                                  uint64_t bytes, DiskWriter writer);

}  // namespace tr::redactor
