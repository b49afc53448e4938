#include "redactor/span.h"

#include <algorithm>
#include <map>
#include <set>

namespace tr::redactor {

std::vector<RedactSpan> resolve_span_overlaps(std::vector<RedactSpan> spans) {
  if (spans.size() <= 1) return spans;
  std::stable_sort(spans.begin(), spans.end(), [](const RedactSpan& a, const RedactSpan& b) {
    if (a.source != b.source) return static_cast<int>(a.source) > static_cast<int>(b.source);
    if (a.length() != b.length()) return a.length() > b.length();
    return a.start < b.start;
  });
  // Kept spans never overlap each other, so instead of comparing a candidate
  // with every kept span (quadratic on large documents) we index them: the
  // non-empty ones by start (disjoint, so also ordered by end) and the empty
  // ones by position. An empty span at x overlaps exactly the spans with
  // start < x < end, and never another empty span.
  std::map<size_t, size_t> filled;  // start -> end
  std::set<size_t> empty;
  std::vector<RedactSpan> kept;
  kept.reserve(spans.size());
  for (RedactSpan& s : spans) {
    bool clash = false;
    if (s.start == s.end) {
      auto it = filled.lower_bound(s.start);  // first with start >= x
      if (it != filled.begin()) {
        --it;
        clash = it->second > s.start;
      }
    } else {
      auto it = filled.lower_bound(s.start);
      if (it != filled.end() && it->first < s.end) clash = true;
      if (!clash && it != filled.begin()) clash = std::prev(it)->second > s.start;
      if (!clash) {
        auto z = empty.upper_bound(s.start);
        clash = z != empty.end() && *z < s.end;
      }
    }
    if (clash) continue;
    if (s.start == s.end) {
      empty.insert(s.start);
    } else {
      filled.emplace(s.start, s.end);
    }
    kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const RedactSpan& a, const RedactSpan& b) { return a.start < b.start; });
  return kept;
}

}  // namespace tr::redactor
