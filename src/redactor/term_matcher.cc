/*
 * Finds non-overlapping occurrences of a list of literal byte patterns in a text: leftmost first,
 * and the longest of those with the same start. build() turns the patterns into a trie with
 * failure links, plus hashed bitmaps of pattern prefixes. find() alternates between
 * next_candidate(), which skips offsets whose prefix hits no bitmap, and run_from(), which walks
 * the automaton and yields a match or the offset to resume at. A hash collision lets a false
 * candidate through, but a real start is not missed, so the bitmaps change speed and not results.
 */
#include "redactor/term_matcher.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tr::redactor {

namespace {

// The trie has at most one node per pattern byte plus the root, so this bound also keeps node ids
// within 32 bits.
constexpr size_t kPatternBudgetBytes = size_t{256} << 20;
constexpr uint32_t kDenseThreshold = 12;  // states with this many edges get a 256-entry row
constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

// Returns the first `len` bytes at p as an integer with the other bits zero; callers ensure avail
// >= len. On a little-endian machine "ab" with len 2 gives 0x6261, whichever branch loads it, so
// build and search hash alike.
inline uint64_t load_prefix(const unsigned char* p, size_t avail, size_t len) {
  uint64_t x = 0;
  if (avail >= 8) {
    std::memcpy(&x, p, 8);
  } else {
    std::memcpy(&x, p, std::min(avail, len));
  }
  // The test also keeps the shift below 64, which would be undefined for len 8.
  if (len < 8) x &= (uint64_t{1} << (8 * len)) - 1;
  return x;
}

inline bool test_bit(const std::vector<uint64_t>& bits, uint64_t h) {
  return (bits[h >> 6] >> (h & 63)) & 1;
}

// Gives each pattern at least 32 bits, within 2^12 to 2^24 bits in all. For 1000 patterns, 32000
// rounds up to 2^15 and the shift is 49, so the top 15 bits of the hash are the bit index.
void size_bitmap(size_t count, std::vector<uint64_t>* bits, uint32_t* shift) {
  uint32_t log2 = 12;
  while (log2 < 24 && (uint64_t{1} << log2) < count * 32) ++log2;
  bits->assign((uint64_t{1} << log2) / 64, 0);
  *shift = 64 - log2;
}

}  // namespace

// Empty patterns are skipped, but matches still report positions in the caller's list, because
// `order` holds the original indices.
Result<std::unique_ptr<TermMatcher>> TermMatcher::build(const std::vector<std::string_view>& patterns) {
  size_t total = 0;
  std::vector<uint32_t> order;
  order.reserve(patterns.size());
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    total += patterns[i].size();
    order.push_back(i);
  }
  if (total > kPatternBudgetBytes) return Error("term matcher: patterns exceed the size budget");

  std::unique_ptr<TermMatcher> m(new TermMatcher());
  m->pattern_count_ = order.size();
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });

  // Trie from the sorted patterns: each pattern shares the path of its common
  // prefix with the previous one, so children are created in byte order.
  std::vector<Node>& nodes = m->nodes_;
  nodes.reserve(total / 2 + 1);
  nodes.emplace_back();
  std::vector<uint32_t> parent{kNone};
  std::vector<unsigned char> in_byte{0};
  std::vector<uint32_t> path{0};  // path[d] = node at depth d of the previous pattern
  std::string_view prev;
  for (uint32_t idx : order) {
    std::string_view pat = patterns[idx];
    size_t lcp = 0;
    const size_t lim = std::min(prev.size(), pat.size());
    while (lcp < lim && prev[lcp] == pat[lcp]) ++lcp;
    // Cuts the path back to the shared prefix. After "abc", "abd" has lcp 2: root, "a" and "ab"
    // stay and only one node is added.
    path.resize(lcp + 1);
    for (size_t d = lcp; d < pat.size(); ++d) {
      uint32_t id = static_cast<uint32_t>(nodes.size());
      nodes.emplace_back();
      nodes.back().depth = static_cast<uint32_t>(d + 1);
      parent.push_back(path[d]);
      in_byte.push_back(static_cast<unsigned char>(pat[d]));
      path.push_back(id);
    }
    Node& end = nodes[path[pat.size()]];
    if (end.out_pattern == kNone) {  // equal patterns: the first index stays
      end.out_pattern = idx;
      end.out_len = static_cast<uint32_t>(pat.size());
    }
    prev = pat;
  }

  // Edges grouped by parent, in byte order (node ids grow along the sorted order).
  const size_t n = nodes.size();
  // After the prefix sum, count[v] is the first edge slot of node v and count[v + 1] is one past
  // its last.
  std::vector<uint32_t> count(n + 1, 0);
  for (size_t v = 1; v < n; ++v) ++count[parent[v] + 1];
  std::partial_sum(count.begin(), count.end(), count.begin());
  m->edge_bytes_.resize(n - 1);
  m->edge_targets_.resize(n - 1);
  {
    std::vector<uint32_t> fill(count.begin(), count.end() - 1);
    for (size_t v = 1; v < n; ++v) {
      uint32_t slot = fill[parent[v]]++;
      m->edge_bytes_[slot] = in_byte[v];
      m->edge_targets_[slot] = static_cast<uint32_t>(v);
    }
  }
  for (size_t v = 0; v < n; ++v) {
    uint32_t begin = count[v], cnt = count[v + 1] - count[v];
    // The root gets a row whatever its edge count. An edge_count of kNone tells child() that
    // edges_begin is an offset into dense_.
    if (v == 0 || cnt >= kDenseThreshold) {
      uint32_t row = static_cast<uint32_t>(m->dense_.size());
      m->dense_.resize(m->dense_.size() + 256, kNone);
      for (uint32_t k = begin; k < begin + cnt; ++k) m->dense_[row + m->edge_bytes_[k]] = m->edge_targets_[k];
      nodes[v].edges_begin = row;
      nodes[v].edge_count = kNone;
    } else {
      nodes[v].edges_begin = begin;
      nodes[v].edge_count = cnt;
    }
  }

  // Failure links and outputs in breadth-first order (by depth).
  std::vector<uint32_t> by_depth(n);
  std::iota(by_depth.begin(), by_depth.end(), 0);
  std::stable_sort(by_depth.begin(), by_depth.end(),
                   [&](uint32_t a, uint32_t b) { return nodes[a].depth < nodes[b].depth; });
  // A link is found through links of shallower nodes, so these must be final first. With "she" and
  // "he", the node for "she" links to the one for "he".
  for (uint32_t v : by_depth) {
    if (v == 0) continue;
    Node& node = nodes[v];
    uint32_t p = parent[v];
    uint32_t f = 0;
    if (p != 0) {
      f = nodes[p].fail;
      uint32_t c;
      while ((c = m->child(f, in_byte[v])) == kNone && f != 0) f = nodes[f].fail;
      f = (c != kNone && c != v) ? c : 0;
    }
    node.fail = f;
    // A node that ends no pattern takes the output of its link, so out_pattern is the longest
    // pattern ending at that state.
    if (node.out_pattern == kNone) {
      node.out_pattern = nodes[f].out_pattern;
      node.out_len = nodes[f].out_len;
    }
  }

  // Start filter.
  size_t long_count = 0;
  size_t short_count[kFilterBytes] = {};
  for (uint32_t idx : order) {
    size_t len = patterns[idx].size();
    if (len >= kFilterBytes) {
      ++long_count;
    } else {
      ++short_count[len];
    }
  }
  if (long_count > 0) {
    m->has_long_ = true;
    size_bitmap(long_count, &m->filter_bits_, &m->filter_shift_);
  }
  for (size_t len = 1; len < kFilterBytes; ++len) {
    if (short_count[len] == 0) continue;
    m->short_lengths_ |= 1u << len;
    size_bitmap(short_count[len], &m->short_bits_[len], &m->short_shift_[len]);
  }
  // Long patterns are entered by their first kFilterBytes bytes, shorter ones whole in the bitmap
  // of their length.
  for (uint32_t idx : order) {
    std::string_view pat = patterns[idx];
    const auto* p = reinterpret_cast<const unsigned char*>(pat.data());
    if (pat.size() >= kFilterBytes) {
      uint64_t h = (load_prefix(p, pat.size(), kFilterBytes) * kHashMul) >> m->filter_shift_;
      m->filter_bits_[h >> 6] |= uint64_t{1} << (h & 63);
    } else {
      size_t len = pat.size();
      uint64_t h = (load_prefix(p, len, len) * kHashMul) >> m->short_shift_[len];
      m->short_bits_[len][h >> 6] |= uint64_t{1} << (h & 63);
    }
  }
  return m;
}

inline uint32_t TermMatcher::child(uint32_t s, unsigned char b) const {
  const Node& node = nodes_[s];
  if (node.edge_count == kNone) return dense_[node.edges_begin + b];
  const unsigned char* bytes = edge_bytes_.data() + node.edges_begin;
  for (uint32_t k = 0; k < node.edge_count; ++k) {
    if (bytes[k] == b) return edge_targets_[node.edges_begin + k];
    // Edge bytes are ascending, so a larger byte ends the search.
    if (bytes[k] > b) break;
  }
  return kNone;
}

// Each failure link leads to a shallower node, so the loop ends at the root at the latest.
inline uint32_t TermMatcher::step(uint32_t s, unsigned char b) const {
  while (true) {
    uint32_t c = child(s, b);
    if (c != kNone) return c;
    if (s == 0) return 0;
    s = nodes_[s].fail;
  }
}

// Finds the leftmost-longest match starting at or after p. On success *m is set; otherwise *resume
// is the offset before which no match starts.
bool TermMatcher::run_from(std::string_view text, size_t p, bool exit_early, Match* m, size_t* resume) const {
  // The state after position i is the longest suffix of text[p, i) that is a
  // prefix of some pattern, so every match that ends later starts at or after
  // i - depth (the "live" start, which never decreases). Once the live start
  // passes the best match's start, nothing can beat it.
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint32_t s = 0;
  bool have = false;
  Match best{0, 0, 0};
  for (size_t i = p; i < n;) {
    s = step(s, t[i]);
    ++i;
    const Node& node = nodes_[s];
    if (node.out_len != 0) {
      size_t st = i - node.out_len;
      if (!have || st <= best.start) {  // earlier start, or same start and longer
        best = Match{node.out_pattern, st, i};
        have = true;
      }
    }
    const size_t live = i - node.depth;
    if (have) {
      if (live > best.start) break;
    } else if (exit_early && node.depth < kFilterBytes && live > p) {
      *resume = live;  // no match starts in [p, live)
      return false;
    }
  }
  if (have) {
    *m = best;
    return true;
  }
  *resume = n;
  return false;
}

inline bool TermMatcher::filter_hit(const unsigned char* p, size_t avail) const {
  if (has_long_ && avail >= kFilterBytes) {
    uint64_t h = (load_prefix(p, avail, kFilterBytes) * kHashMul) >> filter_shift_;
    if (test_bit(filter_bits_, h)) return true;
  }
  // Visits the lengths in ascending order by clearing the lowest set bit, so the first length that
  // does not fit ends the loop.
  for (uint32_t lens = short_lengths_; lens != 0; lens &= lens - 1) {
    size_t len = static_cast<size_t>(__builtin_ctz(lens));
    if (avail < len) break;
    uint64_t h = (load_prefix(p, avail, len) * kHashMul) >> short_shift_[len];
    if (test_bit(short_bits_[len], h)) return true;
  }
  return false;
}

size_t TermMatcher::next_candidate(std::string_view text, size_t from) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t q = from;
  // Allowed only without short patterns, which this loop does not probe. Offsets with fewer than 8
  // bytes left go to the loop below.
  if (short_lengths_ == 0 && has_long_) {
    // Hot loop: one hashed probe per byte, no branches but the hit test.
    const uint64_t* bits = filter_bits_.data();
    const uint32_t shift = filter_shift_;
    const uint64_t mask = (uint64_t{1} << (8 * kFilterBytes)) - 1;
    for (; q + 8 <= n; ++q) {
      uint64_t x;
      std::memcpy(&x, t + q, 8);
      uint64_t h = ((x & mask) * kHashMul) >> shift;
      if ((bits[h >> 6] >> (h & 63)) & 1) return q;
    }
  }
  for (; q < n; ++q) {
    if (filter_hit(t + q, n - q)) return q;
  }
  return n;
}

// Appends matches in text order; the search continues at the end of each match, so they cannot
// overlap.
void TermMatcher::find(std::string_view text, std::vector<Match>* out) const {
  if (pattern_count_ == 0) return;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    size_t p = next_candidate(text, pos);
    if (p >= n) break;
    Match m;
    size_t resume;
    if (run_from(text, p, true, &m, &resume)) {
      out->push_back(m);
      pos = m.end;
    } else {
      pos = resume;
    }
  }
}

// Gives the same matches as find() by running the automaton over every byte; a failed run has
// reached the end of the text, so it ends the search.
void TermMatcher::find_without_filter_for_testing(std::string_view text, std::vector<Match>* out) const {
  if (pattern_count_ == 0) return;
  size_t pos = 0;
  while (pos < text.size()) {
    Match m;
    size_t resume;
    if (!run_from(text, pos, false, &m, &resume)) break;
    out->push_back(m);
    pos = m.end;
  }
}

}  // namespace tr::redactor
