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

int bit_width_of(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Sorts keys of at most `bits` significant bits given in index order, equal
// keys staying in that order: least significant digit first, 11 bits a pass,
// linear where a comparison sort of the hundred thousand spans of a large
// document is not. Small lists go to the comparison sort.
void sort_packed(std::vector<PackedKey>& keys, int bits) {
  constexpr int kDigit = 11;
  constexpr size_t kBuckets = size_t{1} << kDigit;
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<PackedKey> other(keys.size());
  std::vector<uint32_t> count(kBuckets);
  for (int shift = 0; shift < bits; shift += kDigit) {
    std::fill(count.begin(), count.end(), 0);
    for (const PackedKey& k : keys) ++count[(k.key >> shift) & (kBuckets - 1)];
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const PackedKey& k : keys) other[count[(k.key >> shift) & (kBuckets - 1)]++] = k;
    keys.swap(other);
  }
}

// The order of the priority sort: source descending, length descending,
// start ascending, input position. Packed into integers when starts and
// lengths fit (any real document); compared field by field otherwise.
std::vector<uint32_t> priority_order(const std::vector<RedactSpan>& spans) {
  std::vector<uint32_t> order(spans.size());
  size_t max_start = 0, max_length = 0;
  for (const RedactSpan& s : spans) {
    max_start = std::max(max_start, s.start);
    max_length = std::max(max_length, s.length());
  }
  const int start_bits = bit_width_of(max_start);
  const int length_bits = bit_width_of(max_length);
  if (start_bits + length_bits + 2 > 64) {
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
    const uint64_t shorter = max_length - s.length();
    keys[i] = PackedKey{rank << (length_bits + start_bits) | shorter << start_bits | s.start, static_cast<uint32_t>(i)};
  }
  sort_packed(keys, start_bits + length_bits + 2);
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
  size_t max_start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    by_start[i] = PackedKey{spans[kept[i]].start, static_cast<uint32_t>(i)};
    max_start = std::max(max_start, spans[kept[i]].start);
  }
  sort_packed(by_start, bit_width_of(max_start));
  std::vector<RedactSpan> out;
  out.reserve(by_start.size());
  for (const PackedKey& b : by_start) out.push_back(std::move(spans[kept[b.index]]));
  return out;
}

}  // namespace tr::redactor
