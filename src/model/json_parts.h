// A long JSON answer split into parts the page parses one at a time, so that
// taking in a large answer never holds the page for the whole of it.
//
// The first part is the answer with its long arrays left empty; each further
// part is `[path, items]`: `path` names one of those arrays by the keys and
// indexes that lead to it from the root, `items` are appended to it. Applying
// the parts in order rebuilds the answer exactly. An array element that is
// itself long arrives as an item with its own long arrays empty, ahead of the
// parts that fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tr::model {

// About this many bytes of items per part (a single item, or the first part's
// strings, can make a part longer). Text that is not one well-formed JSON
// value comes back whole, as one part.
std::vector<std::string> split_json_parts(std::string_view json, size_t part_bytes);

// An answer as the channel's parts road sends it: `first` is the head line
// `{"ok":true,"parts":N,"answer":ID}`, a newline and the first part; `rest`
// holds the other parts, which the page asks for by ID and index. JSON text
// written by this program holds no raw newline, so the head ends at the first.
struct PartedAnswer {
  std::string first;
  std::vector<std::string> rest;
};
PartedAnswer parted_answer(std::string_view value_json, uint64_t answer_id, size_t part_bytes);

// The part size both channels use.
inline constexpr size_t kAnswerPartBytes = size_t{1} << 20;

}  // namespace tr::model
