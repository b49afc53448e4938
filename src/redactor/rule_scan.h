// Candidate starts for the pattern rules.
//
// Running each rule's regular expression over the whole text costs one pass
// of the matching engine per rule. Instead, one pass over the text indexes
// the few places where a match can begin (ASCII stretches, non-ASCII digits,
// currency signs, brackets, 元 / 圆, 人, secrecy characters), each rule turns
// those into candidate ranges with cheap byte checks, and the engine is only
// asked for an anchored match at a candidate. The matches are exactly those
// of the plain left-to-right scan: the candidate ranges cover every position
// where a match can start, and within one range a failed attempt at a
// position means every later position of the range fails too (the checks
// below argue this rule by rule); rules_test compares both on random texts.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include <re2/stringpiece.h>

#include "redactor/rules.h"

namespace tr::redactor::rules_internal {

// Attempt at max(start, from) while that is below run_end.
struct Candidate {
  size_t start;
  size_t run_end;
  // When `known` is set, the checks already proved (for an attempt at
  // `start` itself) the whole match [start, whole_end), group 1
  // [group_start, group_end) and, for rules with a second group, group 2
  // [group2_start, group2_end), so the engine is not asked.
  bool known = false;
  size_t whole_end = 0;
  size_t group_start = 0;
  size_t group_end = 0;
  size_t group2_start = 0;
  size_t group2_end = 0;
};

class RuleScan {
 public:
  explicit RuleScan(std::string_view text);

  // False when the text is not well-formed UTF-8. The candidate reasoning
  // assumes whole characters, so callers then fall back to the plain scan.
  bool valid() const { return valid_; }

  // Candidates of a rule, ascending by start. REQUIRES: id != kSecretMark.
  std::vector<Candidate> candidates(RuleId id) const;
  // Every occurrence of a secrecy-mark character (绝 机 秘 内 工), ascending.
  const std::vector<size_t>& secret_starts() const { return secret_; }
  const std::vector<std::pair<size_t, size_t>>& ascii_runs() const { return ascii_runs_; }

 private:
  std::string_view text_;
  std::vector<std::pair<size_t, size_t>> ascii_runs_;  // maximal runs of bytes below 0x80
  // ASCII positions by what the rules look for.
  std::vector<size_t> digit_starts_;  // digit after a non-digit (or at 0)
  std::vector<size_t> code_starts_;   // credit-code character after neither a digit nor an upper-case letter
  std::vector<size_t> alpha_starts_;  // letter after a non-letter
  std::vector<size_t> at_signs_;      // '@'
  std::vector<size_t> dollars_;       // '$'
  std::vector<size_t> open_brackets_; // '[' and '('
  bool has_host_suffix_ = false;      // ".corp", ".local" or ".internal" occurs
  bool valid_ = true;
  std::vector<size_t> nd_;        // non-ASCII characters that may be decimal digits
  std::vector<size_t> currency_;  // ¥ ￥ € £
  std::vector<size_t> brackets_;  // 〔 【 （ ﹝
  std::vector<size_t> yuan_;      // 元 圆
  std::vector<size_t> ren_;       // 人
  std::vector<size_t> secret_;    // 绝 机 秘 内 工
};

// The successive non-overlapping matches of a rule (what for_each_match
// gives), found through the candidates.
void for_each_candidate_match(RuleId id, std::string_view text, const RuleScan& scan, int ngroups,
                              const std::function<void(const re2::StringPiece*)>& fn);

// The secrecy marks found through the index (what the pattern gives).
std::vector<std::string> secret_hits_from_scan(std::string_view text, const RuleScan& scan);

}  // namespace tr::redactor::rules_internal
