// A multi-pattern string matcher with leftmost-longest semantics.
//
// Built once over a list of byte strings, it reports the non-overlapping
// matches of a text from left to right: at the leftmost position where any
// pattern matches it takes the longest pattern there, then goes on after the
// end of that match. Comparison is exact on bytes (no case folding, no
// normalisation); with UTF-8 patterns and text every match starts and ends on
// a character boundary.
//
// Inside: an Aho-Corasick automaton (trie, failure links, longest output per
// state) finds the leftmost-longest match in time linear in the text. In
// front of it a start filter (a hashed bitmap of every pattern's first bytes)
// skips the stretches of text where no pattern can start, which on ordinary
// text is almost all of it.
//
// Immutable after build; find() may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr {

class TermMatcher {
 public:
  struct Match {
    uint32_t pattern;  // index into the pattern list given to build()
    size_t start;
    size_t end;
  };

  // Builds the matcher. Empty patterns are ignored; of equal patterns the
  // first index is reported. Fails (with an internal text) when the patterns
  // exceed the size budget of 256 MiB in total.
  static Result<std::unique_ptr<TermMatcher>> build(const std::vector<std::string_view>& patterns);

  // Appends the leftmost-longest non-overlapping matches of `text` to `out`.
  void find(std::string_view text, std::vector<Match>* out) const;

  // Appends every occurrence of every pattern, overlapping ones included,
  // ordered by end and, for one end, longest first.
  void find_all(std::string_view text, std::vector<Match>* out) const;

  size_t state_count() const { return nodes_.size(); }
  size_t pattern_count() const { return pattern_count_; }

  // Same matches without the start filter: the bare automaton from position 0.
  void find_without_filter_for_testing(std::string_view text, std::vector<Match>* out) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr size_t kFilterBytes = 6;  // bytes hashed by the start filter

  static constexpr uint16_t kDenseRow = 0xFFFF;

  // The fields the search reads, 32 bytes so that a state is one cache line
  // access. The first edge (the smallest byte) is kept in the state itself:
  // most states have one edge, and the search then needs no other memory.
  struct alignas(32) Node {
    uint32_t fail = 0;
    uint32_t depth = 0;
    uint32_t edges_begin = 0;  // into edge_bytes_/edge_targets_, or into dense_ when dense
    uint32_t out_pattern = kNone;  // longest pattern ending here (this state or via failure links)
    uint32_t out_len = 0;
    // Length of the run of states after this one that can be walked by a
    // plain byte comparison: each has a single edge to the next state id and
    // the states reached have no output. Unique pattern tails are such runs.
    uint32_t chain_len = 0;
    uint32_t first_target = kNone;  // target of the first edge
    uint16_t edge_count = 0;        // kDenseRow marks a dense row
    unsigned char first_byte = 0;   // byte of the first edge
  };
  // A pattern ends exactly at state s when its longest output is as long as
  // the state's depth; that pattern is then out_pattern.
  bool has_own_pattern(const Node& node) const { return node.out_pattern != kNone && node.out_len == node.depth; }

  TermMatcher() = default;
  uint32_t child(uint32_t s, unsigned char b) const;
  uint32_t step(uint32_t s, unsigned char b) const;
  // Runs the automaton from `p` (where a pattern may start; nothing starts
  // in [from, p)). On a match sets *m and returns true; otherwise returns
  // false and sets *resume to the first position where a match could still
  // start. `exit_early` lets the scan hand back to the filter.
  bool run_from(std::string_view text, size_t p, bool exit_early, Match* m, size_t* resume) const;
  size_t next_candidate(std::string_view text, size_t from) const;
  size_t next_candidate_exact(std::string_view text, size_t from, size_t until) const;
  bool filter_hit(const unsigned char* p, size_t avail) const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> dict_links_;  // per state: nearest proper suffix state where a pattern ends (find_all)
  std::vector<unsigned char> edge_bytes_;
  std::vector<uint32_t> edge_targets_;
  std::vector<uint32_t> dense_;  // rows of 256 children for states with many edges
  size_t pattern_count_ = 0;

  // Start filter: for patterns of at least kFilterBytes, a bitmap of hashed
  // first kFilterBytes bytes; for shorter lengths L, a bitmap per L of the
  // hashed whole pattern.
  std::vector<uint64_t> filter_bits_;
  uint32_t filter_shift_ = 64;
  uint32_t short_lengths_ = 0;  // bit L set when some pattern has length L < kFilterBytes
  std::vector<uint64_t> short_bits_[kFilterBytes];
  uint32_t short_shift_[kFilterBytes] = {};
  bool has_long_ = false;

  // Sampling in front of the start filter when every pattern is at least
  // kFilterBytes bytes long: with m the shortest length and grams of g bytes
  // (kFilterBytes, or kFilterBytes - 2 when m is kFilterBytes), any match
  // covers a position of the grid from, from + step, ... (step = m - g + 1)
  // at an offset below step, so probing the grid against the hashed g-grams
  // at those offsets of every pattern skips step bytes at a time; a grid hit
  // is then checked position by position.
  uint32_t sample_step_ = 1;
  uint64_t sample_mask_ = 0;  // the low g bytes of a loaded word
  std::vector<uint64_t> sample_bits_;
  uint32_t sample_shift_ = 64;
};

}  // namespace tr
