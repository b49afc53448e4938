#include "redactor/span.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace tr::redactor {

namespace {

// A bit per byte offset of the document.
class Bits {
 public:
  explicit Bits(size_t n) : words_((n + 64) / 64, 0) {}
  bool test(size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(size_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  // Any bit set in [lo, hi)?
  bool any(size_t lo, size_t hi) const {
    if (lo >= hi) return false;
    size_t wl = lo >> 6, wh = (hi - 1) >> 6;
    uint64_t first = ~uint64_t{0} << (lo & 63);
    uint64_t last = ~uint64_t{0} >> (63 - ((hi - 1) & 63));
    if (wl == wh) return (words_[wl] & first & last) != 0;
    if (words_[wl] & first) return true;
    for (size_t w = wl + 1; w < wh; ++w) {
      if (words_[w]) return true;
    }
    return (words_[wh] & last) != 0;
  }
  void set_range(size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) set(i);
  }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace

namespace {

// A sort key packed into one integer, with the position in the input list
// beside it so that an unstable sort gives the order of a stable one.
struct PackedKey {
  uint64_t key;
  uint32_t index;
  bool operator<(const PackedKey& o) const { return key < o.key || (key == o.key && index < o.index); }
};

constexpr int kStartBits = 40;
constexpr int kLengthBits = 22;

// The order of the priority sort: source descending, length descending,
// start ascending, input position. Packed into integers when starts and
// lengths fit (any real document); compared field by field otherwise.
std::vector<uint32_t> priority_order(const std::vector<RedactSpan>& spans) {
  std::vector<uint32_t> order(spans.size());
  bool fits = true;
  for (const RedactSpan& s : spans) {
    if (s.start >> kStartBits || s.length() >> kLengthBits) {
      fits = false;
      break;
    }
  }
  if (!fits) {
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const RedactSpan& a = spans[x];
      const RedactSpan& b = spans[y];
      if (a.source != b.source) return static_cast<int>(a.source) > static_cast<int>(b.source);
      if (a.length() != b.length()) return a.length() > b.length();
      return a.start < b.start;
    });
    return order;
  }
  std::vector<PackedKey> keys(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const RedactSpan& s = spans[i];
    const uint64_t rank = 3 - static_cast<uint64_t>(s.source);  // dict 0, regex 1, model 2
    const uint64_t shorter = ((uint64_t{1} << kLengthBits) - 1) - s.length();
    keys[i] = PackedKey{rank << (kStartBits + kLengthBits) | shorter << kStartBits | s.start, static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

}  // namespace

std::vector<RedactSpan> resolve_span_overlaps(std::vector<RedactSpan> spans) {
  if (spans.size() <= 1) return spans;
  const std::vector<uint32_t> order = priority_order(spans);
  // Kept spans never overlap each other, so instead of comparing a candidate
  // with every kept span (quadratic on large documents) we mark what they
  // cover: the bytes of the non-empty ones, where each of them starts, and
  // the positions of the empty ones. An empty span at x overlaps exactly the
  // spans with start < x < end.
  size_t limit = 0;
  for (const RedactSpan& s : spans) limit = std::max(limit, s.end);
  Bits covered(limit + 1), starts(limit + 1), empty(limit + 1);
  std::vector<uint32_t> kept;
  kept.reserve(spans.size());
  for (uint32_t k : order) {
    const RedactSpan& s = spans[k];
    bool clash;
    if (s.start == s.end) {
      const size_t x = s.start;
      clash = x > 0 && covered.test(x - 1) && covered.test(x) && !starts.test(x);
    } else {
      clash = covered.any(s.start, s.end) || empty.any(s.start + 1, s.end);
    }
    if (clash) continue;
    if (s.start == s.end) {
      empty.set(s.start);
    } else {
      covered.set_range(s.start, s.end);
      starts.set(s.start);
    }
    kept.push_back(k);
  }
  // Sorted by start; of equal starts (empty spans) the one kept first comes first.
  std::vector<PackedKey> by_start(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) by_start[i] = PackedKey{spans[kept[i]].start, static_cast<uint32_t>(i)};
  std::sort(by_start.begin(), by_start.end());
  std::vector<RedactSpan> out;
  out.reserve(by_start.size());
  for (const PackedKey& b : by_start) out.push_back(std::move(spans[kept[b.index]]));
  return out;
}

}  // namespace tr::redactor
