/*
 * Formats durations and byte counts as Chinese text with integer arithmetic only.
 */
#include "base/display_units.h"

#include <iterator>

namespace tr {

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " 秒";
  return std::to_string(d.count()) + " 毫秒";
}

std::string byte_size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  uint64_t unit = 1024;
  size_t i = 0;
  // Keeps unit equal to the size named by kUnits[i]; stops at TiB, so larger sizes only grow the
  // number.
  while (i + 1 < std::size(kUnits) && bytes / unit >= 1024) {
    unit *= 1024;
    ++i;
  }
  uint64_t whole = bytes / unit;
  uint64_t tenth = ((bytes % unit) * 10 + unit / 2) / unit;  // rounded to the nearest tenth
  // Carry: 1048575 bytes gives whole 1023 and tenth 10, hence "1024 KiB"; the unit stays.
  if (tenth == 10) {
    ++whole;
    tenth = 0;
  }
  std::string out = std::to_string(whole);
  if (tenth != 0) out += "." + std::to_string(tenth);
  return out + " " + kUnits[i];
}

}  // namespace tr
