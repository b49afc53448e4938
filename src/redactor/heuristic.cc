#include "redactor/heuristic.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "redactor/rules.h"
#include "redactor/rules_internal.h"
#include "redactor/term_matcher.h"

namespace tr::redactor {

namespace {

constexpr std::string_view kSurnames =
    "王李张刘陈杨黄赵周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤";
constexpr std::string_view kLabels[] = {"联系人", "负责人", "经办人", "签发人", "审核人", "汇报人",
                                        "主讲人", "参会人员", "对接人", "审批人", "拟稿人", "姓名"};
constexpr std::string_view kTitles[] = {"经理", "主任", "部长", "处长", "局长", "科长", "院长", "书记", "总工", "总监"};
constexpr std::string_view kColons[] = {"：", ":"};

std::string alternation(const auto& words) {
  std::string out = "(?:";
  for (std::string_view w : words) {
    if (out.size() > 3) out += '|';
    out += w;
  }
  out += ')';
  return out;
}

const RE2* compile(const std::string& pattern) {
  RE2::Options opt;
  opt.set_log_errors(false);
  return new RE2(translate_rule_pattern(pattern), opt);  // lives until the process ends
}

// The labels with a colon and the titles, in one matcher: every match of
// the label pattern starts at a label that a colon follows, and every match
// of the title pattern starts one to three characters before a title, all
// characters of the pattern being of three bytes. Finding these words first
// spares running both patterns over all of the text.
struct AnchorWords {
  std::vector<std::string> words;  // labels with each colon, then the titles
  size_t label_words = 0;
  std::unique_ptr<TermMatcher> matcher;
};

const AnchorWords& anchor_words() {
  static const AnchorWords* anchors = [] {
    auto* a = new AnchorWords;  // lives until the process ends
    for (std::string_view label : kLabels) {
      for (std::string_view colon : kColons) a->words.push_back(std::string(label) + std::string(colon));
    }
    a->label_words = a->words.size();
    for (std::string_view title : kTitles) a->words.emplace_back(title);
    std::vector<std::string_view> views(a->words.begin(), a->words.end());
    Result<std::unique_ptr<TermMatcher>> built = TermMatcher::build(views);
    if (built.ok()) a->matcher = std::move(*built);
    return a;
  }();
  return *anchors;
}

// Calls `fn` with the groups of every successive non-overlapping match of
// `re`, as rules_internal::for_each_match does, trying only `starts`
// (ascending, and holding every place where a match can start).
void for_each_match_at(const RE2& re, std::string_view text, const std::vector<size_t>& starts,
                       const std::function<void(const re2::StringPiece*)>& fn) {
  re2::StringPiece groups[2];
  const re2::StringPiece whole(text.data(), text.size());
  size_t from = 0;
  for (size_t p : starts) {
    if (p < from) continue;
    if (!re.Match(whole, p, text.size(), RE2::ANCHOR_START, groups, 2)) continue;
    fn(groups);
    from = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
}

}  // namespace

const RE2& heuristic_contact_name_regex() {
  static const RE2* re = compile(alternation(kLabels) + "[：:]\\s*([" + std::string(kSurnames) +
                                 "][\\u4e00-\\u9fa5]{1,2})");
  return *re;
}

const RE2& heuristic_title_name_regex() {
  static const RE2* re =
      compile("([" + std::string(kSurnames) + "][\\u4e00-\\u9fa5]{0,2}" + alternation(kTitles) + ")");
  return *re;
}

namespace {

std::vector<RedactSpan> person_spans(std::string_view text, const TextSet& whitelist, bool plain) {
  std::vector<RedactSpan> spans;
  // Seen names in order of first appearance; the order of the occurrence
  // search does not change the set of spans it adds.
  std::vector<std::string_view> seen;
  TextSet seen_set;
  auto add = [&](const re2::StringPiece* g) {
    if (g[1].data() == nullptr) return;
    std::string_view name(g[1].data(), g[1].size());
    if (whitelist.find(name) != whitelist.end()) return;
    size_t start = static_cast<size_t>(g[1].data() - text.data());
    spans.push_back(RedactSpan{name, std::nullopt, start, start + name.size(), model::MatchSource::kModel,
                               model::EntityCategory::kPerson});
    if (seen_set.emplace(name).second) seen.push_back(name);
  };
  const AnchorWords& anchors = anchor_words();
  if (plain || !anchors.matcher) {
    rules_internal::for_each_match(heuristic_contact_name_regex(), text, 2, add);
    rules_internal::for_each_match(heuristic_title_name_regex(), text, 2, add);
  } else {
    std::vector<TermMatcher::Match> found;
    anchors.matcher->find_all(text, &found);
    std::vector<size_t> label_starts, title_starts;
    for (const TermMatcher::Match& m : found) {
      if (m.pattern < anchors.label_words) {
        label_starts.push_back(m.start);
      } else {
        for (size_t chars = 3; chars >= 1; --chars) {
          if (m.start >= 3 * chars) title_starts.push_back(m.start - 3 * chars);
        }
      }
    }
    // Found by end: put in order of start, each once.
    for (std::vector<size_t>* starts : {&label_starts, &title_starts}) {
      std::sort(starts->begin(), starts->end());
      starts->erase(std::unique(starts->begin(), starts->end()), starts->end());
    }
    if (!label_starts.empty()) for_each_match_at(heuristic_contact_name_regex(), text, label_starts, add);
    if (!title_starts.empty()) for_each_match_at(heuristic_title_name_regex(), text, title_starts, add);
  }
  if (seen.empty()) return spans;

  // Every occurrence of every name in one pass, then per name the
  // left-to-right non-overlapping ones (what a plain search per name gives).
  std::set<std::pair<size_t, size_t>> ranges;
  for (const RedactSpan& s : spans) ranges.emplace(s.start, s.end);
  std::vector<std::string_view> names(seen.begin(), seen.end());
  auto matcher = TermMatcher::build(names);
  if (!matcher.ok()) return spans;
  std::vector<TermMatcher::Match> all;
  (*matcher)->find_all(text, &all);
  // Ordered by end; for one name that is also the order of start.
  std::vector<size_t> next_free(names.size(), 0);
  for (const TermMatcher::Match& m : all) {
    if (m.start < next_free[m.pattern]) continue;
    next_free[m.pattern] = m.end;
    if (ranges.emplace(m.start, m.end).second) {
      spans.push_back(RedactSpan{text.substr(m.start, m.end - m.start), std::nullopt, m.start, m.end,
                                 model::MatchSource::kModel, model::EntityCategory::kPerson});
    }
  }
  return spans;
}

}  // namespace

std::vector<RedactSpan> heuristic_person_spans(std::string_view text, const TextSet& whitelist) {
  return person_spans(text, whitelist, false);
}

std::vector<RedactSpan> heuristic_person_spans_plain_for_testing(std::string_view text, const TextSet& whitelist) {
  return person_spans(text, whitelist, true);
}

}  // namespace tr::redactor
