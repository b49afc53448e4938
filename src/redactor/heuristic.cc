#include "redactor/heuristic.h"

#include <re2/re2.h>

#include <set>
#include <utility>

#include "redactor/rules.h"
#include "redactor/rules_internal.h"
#include "redactor/term_matcher.h"

namespace tr::redactor {

namespace {

#define TR_SURNAMES \
  "王李张刘陈杨黄赵周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"

constexpr std::string_view kContactPattern =
    R"((?:联系人|负责人|经办人|签发人|审核人|汇报人|主讲人|参会人员|对接人|审批人|拟稿人|姓名)[：:]\s*([)" TR_SURNAMES
    R"(][\u4e00-\u9fa5]{1,2}))";
constexpr std::string_view kTitlePattern =
    R"(([)" TR_SURNAMES R"(][\u4e00-\u9fa5]{0,2}(?:经理|主任|部长|处长|局长|科长|院长|书记|总工|总监)))";

#undef TR_SURNAMES

const RE2* compile(std::string_view pattern) {
  RE2::Options opt;
  opt.set_log_errors(false);
  return new RE2(translate_rule_pattern(pattern), opt);  // lives until the process ends
}

}  // namespace

const RE2& heuristic_contact_name_regex() {
  static const RE2* re = compile(kContactPattern);
  return *re;
}

const RE2& heuristic_title_name_regex() {
  static const RE2* re = compile(kTitlePattern);
  return *re;
}

std::vector<RedactSpan> heuristic_person_spans(std::string_view text, const TextSet& whitelist) {
  std::vector<RedactSpan> spans;
  // Seen names in order of first appearance; the order of the occurrence
  // search does not change the set of spans it adds.
  std::vector<std::string_view> seen;
  TextSet seen_set;
  auto collect = [&](const RE2& re) {
    rules_internal::for_each_match(re, text, 2, [&](const re2::StringPiece* g) {
      if (g[1].data() == nullptr) return;
      std::string_view name(g[1].data(), g[1].size());
      if (whitelist.find(name) != whitelist.end()) return;
      size_t start = static_cast<size_t>(g[1].data() - text.data());
      spans.push_back(RedactSpan{name, std::nullopt, start, start + name.size(), model::MatchSource::kModel,
                                 model::EntityCategory::kPerson});
      if (seen_set.emplace(name).second) seen.push_back(name);
    });
  };
  collect(heuristic_contact_name_regex());
  collect(heuristic_title_name_regex());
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

}  // namespace tr::redactor
