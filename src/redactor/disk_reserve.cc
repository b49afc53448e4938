/*
 * Measures a file system and decides whether a further write would eat into its reserve. It fails
 * open: without a probe, or when the probe reports an error, the write is allowed.
 */
#include "redactor/disk_reserve.h"

#include <algorithm>

#include "base/display_units.h"
#include "base/os_error.h"

namespace tr::redactor {

namespace fs = std::filesystem;

Result<DiskSpace> probe_disk_space(const fs::path& path) {
  std::error_code ec;
  const fs::space_info info = fs::space(path, ec);
  if (ec) return Error(os_error_text(ec));
  return DiskSpace{static_cast<uint64_t>(info.capacity), static_cast<uint64_t>(info.available)};
}

// The two limits meet at 5 GiB, where a tenth is exactly 512 MiB; a 2 GiB disk keeps 214748364
// bytes, rounded down.
uint64_t download_disk_reserve(uint64_t capacity) { return std::min(kDownloadDiskReserveBytes, capacity / 10); }

std::optional<std::string> disk_reserve_shortfall(const DiskSpaceProbe& probe, const fs::path& dir, uint64_t bytes,
                                                  DiskWriter writer) {
  if (!probe) return std::nullopt;
  Result<DiskSpace> space = probe(dir);
  if (!space.ok()) return std::nullopt;
  const uint64_t reserve = download_disk_reserve(space->capacity);
  // Tests the reserve first because the subtraction is unsigned and would wrap. Landing exactly on
  // the reserve is still allowed.
  if (space->available >= reserve && space->available - reserve >= bytes) return std::nullopt;
  const char* what = "下载";
  const char* stopped = "已停止下载并删除临时文件";
  if (writer == DiskWriter::kUnpack) {
    what = "解压";
    stopped = "已停止解压并删除已解压的文件";
  } else if (writer == DiskWriter::kCopy) {
    what = "复制模型文件";
    stopped = "已停止复制并删除已复制的文件";
  }
  return std::string("磁盘空间不足：继续") + what + "将使数据目录所在磁盘的可用空间低于 " + byte_size_text(reserve) +
         "（保留 512 MiB 或磁盘容量的 10%，取较小者；还需写入 " + byte_size_text(bytes) + "，当前可用 " +
         byte_size_text(space->available) + "），" + stopped;
}

}  // namespace tr::redactor
