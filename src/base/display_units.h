// Durations and sizes as the user reads them in messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tr {

// "30 秒", or "250 毫秒" for a duration that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds d);

// "512 MiB", "102.4 MiB", "4 KiB", "100 字节": the largest binary unit the
// size reaches, rounded to one decimal, which is left out when it is 0.
std::string byte_size_text(uint64_t bytes);

}  // namespace tr
