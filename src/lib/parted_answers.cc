/*
 * Stores the later parts of long answers by number and moves one out per request, giving an empty
 * string for malformed or unknown numbers.
 */
#include "lib/parted_answers.h"

#include <charconv>
#include <utility>

namespace tr::shell {
namespace {

template <typename T>
bool read_decimal(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  // Parsing stops at the first non-digit, so "12x" leaves `at` short of `end` and is refused.
  return ec == std::errc() && at == end && !text.empty();
}

}  // namespace

void PartedAnswers::keep(uint64_t id, std::vector<std::string> rest) {
  if (rest.empty()) return;
  // Eviction below drops the lowest id, which is the oldest only while ids rise.
  answers_[id] = std::move(rest);
  while (answers_.size() > kKept) answers_.erase(answers_.begin());
}

std::string PartedAnswers::take(std::string_view id_text, std::string_view index_text) {
  uint64_t id = 0;
  size_t index = 0;
  if (!read_decimal(id_text, id) || !read_decimal(index_text, index)) return {};
  auto it = answers_.find(id);
  if (it == answers_.end() || index == 0 || index > it->second.size()) return {};
  std::string part = std::move(it->second[index - 1]);
  // Taking the last part discards earlier ones still untaken, so it must be asked for last.
  if (index == it->second.size()) answers_.erase(it);
  return part;
}

}  // namespace tr::shell
