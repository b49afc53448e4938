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

std::vector<RedactSpan> resolve_span_overlaps(std::vector<RedactSpan> spans) {
  if (spans.size() <= 1) return spans;
  std::vector<uint32_t> order(spans.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const RedactSpan& a = spans[x];
    const RedactSpan& b = spans[y];
    if (a.source != b.source) return static_cast<int>(a.source) > static_cast<int>(b.source);
    if (a.length() != b.length()) return a.length() > b.length();
    return a.start < b.start;
  });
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
  std::stable_sort(kept.begin(), kept.end(), [&](uint32_t x, uint32_t y) { return spans[x].start < spans[y].start; });
  std::vector<RedactSpan> out;
  out.reserve(kept.size());
  for (uint32_t k : kept) out.push_back(std::move(spans[k]));
  return out;
}

}  // namespace tr::redactor
