#include "base/term_matcher.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tr {

namespace {

constexpr size_t kPatternBudgetBytes = size_t{256} << 20;
constexpr uint32_t kDenseThreshold = 12;  // states with this many edges get a 256-entry row
constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

inline uint64_t load_prefix(const unsigned char* p, size_t avail, size_t len) {
  uint64_t x = 0;
  if (avail >= 8) {
    std::memcpy(&x, p, 8);
  } else {
    std::memcpy(&x, p, std::min(avail, len));
  }
  if (len < 8) x &= (uint64_t{1} << (8 * len)) - 1;
  return x;
}

inline bool test_bit(const std::vector<uint64_t>& bits, uint64_t h) {
  return (bits[h >> 6] >> (h & 63)) & 1;
}

// About 128 bits per key (false hits below 1%), at least 2 KiB and at most
// 512 KiB so that the bitmap stays in the second-level cache.
constexpr size_t kBitmapKeysAtMost = (size_t{1} << 22) / 128;  // more keys get the largest bitmap

// The number of distinct keys, or kBitmapKeysAtMost + 1 when there are more
// (all the bitmap size depends on). An open-addressing set that stops once
// the answer is known, instead of sorting every key.
size_t distinct_keys_for_bitmap(const std::vector<uint64_t>& keys) {
  constexpr uint64_t kEmpty = ~uint64_t{0};  // keys hold at most kFilterBytes bytes
  uint32_t log2 = 6;
  while ((size_t{1} << log2) < 2 * std::min(keys.size(), kBitmapKeysAtMost + 1)) ++log2;
  const size_t cap = size_t{1} << log2;
  std::vector<uint64_t> table(cap, kEmpty);
  size_t distinct = 0;
  for (uint64_t k : keys) {
    size_t i = static_cast<size_t>((k * kHashMul) >> (64 - log2));
    while (table[i] != kEmpty && table[i] != k) i = (i + 1) & (cap - 1);
    if (table[i] == k) continue;
    table[i] = k;
    if (++distinct > kBitmapKeysAtMost) break;
  }
  return distinct;
}

void size_bitmap(size_t count, std::vector<uint64_t>* bits, uint32_t* shift) {
  uint32_t log2 = 14;
  while (log2 < 22 && (uint64_t{1} << log2) < count * 128) ++log2;
  bits->assign((uint64_t{1} << log2) / 64, 0);
  *shift = 64 - log2;
}

}  // namespace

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
  // The state count first (one state per distinct prefix), so that the
  // state arrays are allocated once.
  size_t state_total = 1;
  {
    std::string_view before;
    for (uint32_t idx : order) {
      std::string_view pat = patterns[idx];
      size_t lcp = 0;
      const size_t lim = std::min(before.size(), pat.size());
      while (lcp < lim && before[lcp] == pat[lcp]) ++lcp;
      state_total += pat.size() - lcp;
      before = pat;
    }
  }
  std::vector<Node>& nodes = m->nodes_;
  nodes.reserve(state_total);
  nodes.emplace_back();
  std::vector<uint32_t> parent{kNone};
  std::vector<unsigned char> in_byte{0};
  parent.reserve(state_total);
  in_byte.reserve(state_total);
  std::vector<uint32_t> path{0};  // path[d] = node at depth d of the previous pattern
  std::string_view prev;
  for (uint32_t idx : order) {
    std::string_view pat = patterns[idx];
    size_t lcp = 0;
    const size_t lim = std::min(prev.size(), pat.size());
    while (lcp < lim && prev[lcp] == pat[lcp]) ++lcp;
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
  size_t dense_rows = 0;
  for (size_t v = 0; v < n; ++v) dense_rows += v == 0 || count[v + 1] - count[v] >= kDenseThreshold;
  m->dense_.assign(dense_rows * 256, kNone);
  uint32_t next_row = 0;
  for (size_t v = 0; v < n; ++v) {
    uint32_t begin = count[v], cnt = count[v + 1] - count[v];
    if (v == 0 || cnt >= kDenseThreshold) {
      const uint32_t row = next_row;
      next_row += 256;
      for (uint32_t k = begin; k < begin + cnt; ++k) m->dense_[row + m->edge_bytes_[k]] = m->edge_targets_[k];
      nodes[v].edges_begin = row;
      nodes[v].edge_count = kDenseRow;
    } else {
      nodes[v].edges_begin = begin;
      nodes[v].edge_count = static_cast<uint16_t>(cnt);
      if (cnt > 0) {
        nodes[v].first_byte = m->edge_bytes_[begin];
        nodes[v].first_target = m->edge_targets_[begin];
      }
    }
  }

  std::vector<uint32_t>& dict_links = m->dict_links_;
  dict_links.assign(n, kNone);
  // Failure links and outputs in breadth-first order (by depth).
  // Counting sort of the states by depth.
  std::vector<uint32_t> depth_start(2, 0);
  for (size_t v = 0; v < n; ++v) {
    if (nodes[v].depth + 2 > depth_start.size()) depth_start.resize(nodes[v].depth + 2, 0);
    ++depth_start[nodes[v].depth + 1];
  }
  std::partial_sum(depth_start.begin(), depth_start.end(), depth_start.begin());
  std::vector<uint32_t> by_depth(n);
  for (size_t v = 0; v < n; ++v) by_depth[depth_start[nodes[v].depth]++] = static_cast<uint32_t>(v);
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
    dict_links[v] = m->has_own_pattern(nodes[f]) ? f : dict_links[f];
    if (node.out_pattern == kNone) {
      node.out_pattern = nodes[f].out_pattern;
      node.out_len = nodes[f].out_len;
    }
  }

  // Chains: walk backwards so each state extends the run of the next.
  for (size_t v = n; v-- > 0;) {
    Node& node = nodes[v];
    if (node.edge_count == 1 && v + 1 < n && m->edge_targets_[node.edges_begin] == v + 1 &&
        nodes[v + 1].out_len == 0) {
      node.chain_len = 1 + nodes[v + 1].chain_len;
    }
  }

  // Start filter, sized by the number of distinct keys so that word lists
  // whose terms share their first characters keep a bitmap that stays in cache.
  size_t long_count = 0;
  size_t short_count[kFilterBytes] = {};
  {
    std::vector<uint64_t> keys[kFilterBytes + 1];
    for (uint32_t idx : order) {
      std::string_view pat = patterns[idx];
      const auto* p = reinterpret_cast<const unsigned char*>(pat.data());
      size_t len = std::min(pat.size(), kFilterBytes);
      keys[len].push_back(load_prefix(p, pat.size(), len));
    }
    for (size_t len = 1; len <= kFilterBytes; ++len) {
      size_t distinct = distinct_keys_for_bitmap(keys[len]);
      if (len == kFilterBytes) {
        long_count = distinct;
      } else {
        short_count[len] = distinct;
      }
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
  // Sampling grid.
  size_t min_len = SIZE_MAX;
  for (uint32_t idx : order) min_len = std::min(min_len, patterns[idx].size());
  // Grams of kFilterBytes when the patterns are longer; for patterns of two
  // CJK characters, grams of four bytes at a step of three.
  if (!order.empty() && min_len >= kFilterBytes) {
    const size_t gram = min_len > kFilterBytes ? kFilterBytes : kFilterBytes - 2;
    const size_t step = std::min<size_t>(min_len - gram + 1, 16);
    std::vector<uint64_t> keys;
    keys.reserve(order.size() * step);
    for (uint32_t idx : order) {
      const auto* p = reinterpret_cast<const unsigned char*>(patterns[idx].data());
      for (size_t off = 0; off < step; ++off) {
        keys.push_back(load_prefix(p + off, patterns[idx].size() - off, gram));
      }
    }
    m->sample_mask_ = (uint64_t{1} << (8 * gram)) - 1;
    size_bitmap(distinct_keys_for_bitmap(keys), &m->sample_bits_, &m->sample_shift_);
    for (uint64_t k : keys) {
      uint64_t h = (k * kHashMul) >> m->sample_shift_;
      m->sample_bits_[h >> 6] |= uint64_t{1} << (h & 63);
    }
    m->sample_step_ = static_cast<uint32_t>(step);
  }
  return m;
}

inline uint32_t TermMatcher::child(uint32_t s, unsigned char b) const {
  const Node& node = nodes_[s];
  if (node.edge_count == kDenseRow) return dense_[node.edges_begin + b];
  if (node.edge_count == 0 || b < node.first_byte) return kNone;
  if (b == node.first_byte) return node.first_target;
  const unsigned char* bytes = edge_bytes_.data() + node.edges_begin;
  for (uint32_t k = 1; k < node.edge_count; ++k) {
    if (bytes[k] == b) return edge_targets_[node.edges_begin + k];
    if (bytes[k] > b) break;
  }
  return kNone;
}

inline uint32_t TermMatcher::step(uint32_t s, unsigned char b) const {
  while (true) {
    uint32_t c = child(s, b);
    if (c != kNone) return c;
    if (s == 0) return 0;
    s = nodes_[s].fail;
  }
}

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
    const Node* cur = &nodes_[s];
    if (cur->chain_len >= 2) {
      // Walk the chain by comparing bytes: its states have no output and the
      // live start stays put, so no decision below can change on the way.
      // The edge bytes of consecutive single-edge states are consecutive.
      const unsigned char* want = edge_bytes_.data() + cur->edges_begin;
      size_t limit = std::min<size_t>(cur->chain_len, n - i);
      size_t k = 0;
      while (k < limit && want[k] == t[i + k]) ++k;
      s += static_cast<uint32_t>(k);
      i += k;
      if (i >= n) break;
    }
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
  for (uint32_t lens = short_lengths_; lens != 0; lens &= lens - 1) {
    size_t len = static_cast<size_t>(__builtin_ctz(lens));
    if (avail < len) break;
    uint64_t h = (load_prefix(p, avail, len) * kHashMul) >> short_shift_[len];
    if (test_bit(short_bits_[len], h)) return true;
  }
  return false;
}

size_t TermMatcher::next_candidate(std::string_view text, size_t from) const {
  const size_t n = text.size();
  if (sample_step_ <= 1) return next_candidate_exact(text, from, n);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t step = sample_step_;
  const uint64_t* bits = sample_bits_.data();
  const uint32_t shift = sample_shift_;
  const uint64_t mask = sample_mask_;
  size_t g = from;  // grid point; positions below `from` are never reported
  size_t checked = from;
  while (g + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, t + g, 8);
    uint64_t h = ((x & mask) * kHashMul) >> shift;
    if ((bits[h >> 6] >> (h & 63)) & 1) {
      // A match covering g starts in (g - step, g].
      size_t lo = g + 1 >= step ? g + 1 - step : 0;
      lo = std::max(lo, checked);
      size_t q = next_candidate_exact(text, lo, g + 1);
      if (q <= g) return q;
      checked = g + 1;
    }
    g += step;
  }
  // The tail: too short for a grid probe; check it position by position.
  return next_candidate_exact(text, std::max(checked, g >= step ? g + 1 - step : 0), n);
}

// The first position in [from, until) that passes the exact start filter, or
// `until` when none does (and text.size() when until is the end).
size_t TermMatcher::next_candidate_exact(std::string_view text, size_t from, size_t until) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = until;
  size_t q = from;
  if (short_lengths_ == 0 && has_long_) {
    // Hot loop: one hashed probe per byte, no branches but the hit test.
    const uint64_t* bits = filter_bits_.data();
    const uint32_t shift = filter_shift_;
    const uint64_t mask = (uint64_t{1} << (8 * kFilterBytes)) - 1;
    // Eight probes per round and one branch: the probes do not depend on
    // each other, so the loads overlap.
    for (; q + 16 <= n; q += 8) {
      uint32_t hits = 0;
      for (int k = 0; k < 8; ++k) {
        uint64_t x;
        std::memcpy(&x, t + q + k, 8);
        uint64_t h = ((x & mask) * kHashMul) >> shift;
        hits |= static_cast<uint32_t>((bits[h >> 6] >> (h & 63)) & 1) << k;
      }
      if (hits != 0) return q + static_cast<size_t>(__builtin_ctz(hits));
    }
    for (; q + 8 <= n; ++q) {
      uint64_t x;
      std::memcpy(&x, t + q, 8);
      uint64_t h = ((x & mask) * kHashMul) >> shift;
      if ((bits[h >> 6] >> (h & 63)) & 1) return q;
    }
  }
  for (; q < n; ++q) {
    if (filter_hit(t + q, text.size() - q)) return q;
  }
  return n;
}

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

void TermMatcher::find_all(std::string_view text, std::vector<Match>* out) const {
  if (pattern_count_ == 0) return;
  // Every position where a pattern may start (the start filter never skips
  // one) is followed down the trie, collecting the patterns that end on the
  // way; then the matches are put in the order of the automaton's scan: by
  // end, and for one end longest first (one end and one length is one text,
  // so one pattern).
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t first = out->size();
  for (size_t p = next_candidate(text, 0); p < n; p = next_candidate(text, p + 1)) {
    uint32_t s = 0;
    for (size_t i = p; i < n;) {
      s = child(s, t[i]);
      if (s == kNone) break;
      ++i;
      if (has_own_pattern(nodes_[s])) out->push_back(Match{nodes_[s].out_pattern, p, i});
    }
  }
  std::sort(out->begin() + static_cast<std::ptrdiff_t>(first), out->end(), [](const Match& a, const Match& b) {
    if (a.end != b.end) return a.end < b.end;
    return a.start < b.start;
  });
}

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

}  // namespace tr
