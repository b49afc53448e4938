/*
 * Carries a word list from text to the spans that get replaced. parse_dict_raw makes groups,
 * prepare_word_list derives lookup sets and matchers from them, find_dictionary_matches turns hits
 * into spans, and place_replacements filters and merges those with the rule spans. Two
 * process-wide caches, each with its own mutex, hold only the last parse and the last prepared
 * list. The expensive work runs with no lock held, and the two locks are never held together, so
 * they cannot deadlock. Results leave as shared pointers to const, so replacing a cache entry does
 * not disturb a caller still using the old one.
 */
#include "redactor/dictionary.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "base/utf8.h"

namespace tr::redactor {

using model::DictGroup;
using model::EntityCategory;

namespace {

// A character's position is its category number: category_from_char casts the index to the enum
// and render_dict_groups indexes by it. Reordering the table without the enum would change both
// parsing and rendering.
constexpr std::string_view kCategoryChars[model::kEntityCategoryCount] = {
    "企", "人", "项", "词", "号", "证", "卡", "码", "邮", "址", "金", "文", "密", "网", "域"};

}  // namespace

std::optional<EntityCategory> category_from_char(std::string_view text) {
  std::string_view t = trim_white_space(text);
  for (size_t i = 0; i < model::kEntityCategoryCount; ++i) {
    if (t == kCategoryChars[i]) return static_cast<EntityCategory>(i);
  }
  return std::nullopt;
}

std::vector<DictGroup> parse_dict_raw(std::string_view text, const TextSet& auto_added_terms) {
  std::vector<DictGroup> groups;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;

    std::string_view terms_part = line;
    EntityCategory category = EntityCategory::kTerm;
    size_t arrow = line.find("=>");
    if (arrow != std::string_view::npos) {
      terms_part = trim_white_space(line.substr(0, arrow));
      // An unknown or missing character leaves the default category in place instead of rejecting
      // the line; the 2 skips the bytes of "=>".
      if (auto c = category_from_char(line.substr(arrow + 2))) category = *c;
    }
    DictGroup group;
    bool have_primary = false;
    size_t start = 0;
    // The bound is inclusive so that the piece after a trailing bar is visited too: for "a|" the
    // second round starts at 2, equal to the size, finds an empty piece and leaves through the
    // break.
    while (start <= terms_part.size()) {
      size_t bar = terms_part.find('|', start);
      size_t stop = bar == std::string_view::npos ? terms_part.size() : bar;
      std::string_view term = trim_white_space(terms_part.substr(start, stop - start));
      if (!term.empty()) {
        // The first piece that is not empty becomes the primary, so "| a | b" gives primary "a"
        // and alias "b".
        if (!have_primary) {
          group.primary = std::string(term);
          have_primary = true;
        } else {
          group.aliases.emplace_back(term);
        }
      }
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // Reached by lines such as "=> 人" or "| |", which name no term; they produce no group.
    if (!have_primary) continue;
    group.category = category;
    group.auto_added = auto_added_terms.find(std::string_view(group.primary)) != auto_added_terms.end();
    groups.push_back(std::move(group));
  }
  return groups;
}

namespace {

// The inputs of the last parsed word list and its groups.
struct ParsedWordListCache {
  std::mutex mu;
  std::string text;
  std::vector<std::string> auto_added_terms;
  std::vector<DictGroup> extra;
  std::shared_ptr<const std::vector<DictGroup>> groups;
};

// Allocated once and never deleted, so the cache and its mutex stay usable while other static
// objects are destroyed at exit.
ParsedWordListCache& parsed_word_list_cache() {
  static ParsedWordListCache* cache = new ParsedWordListCache;
  return *cache;
}

// The groups handed out last by parse_word_list_cached when `groups` is that
// very object, else null.
std::shared_ptr<const std::vector<DictGroup>> parsed_groups_at(const std::vector<DictGroup>* groups) {
  // Compares addresses only. The returned pointer shares ownership, so the groups outlive a later
  // replacement of the cache entry.
  ParsedWordListCache& cache = parsed_word_list_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  return cache.groups.get() == groups ? cache.groups : nullptr;
}

}  // namespace

std::shared_ptr<const std::vector<DictGroup>> parse_word_list_cached(std::string_view text,
                                                                     const std::vector<std::string>& auto_added_terms,
                                                                     const std::vector<DictGroup>& extra) {
  ParsedWordListCache& cache = parsed_word_list_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    // The null test matters before the first parse: empty text and empty lists would equal the
    // default fields, and a null pointer would be returned.
    if (cache.groups && cache.text == text && cache.auto_added_terms == auto_added_terms && cache.extra == extra) {
      return cache.groups;
    }
  }
  // Parsed outside the lock, as prepare_word_list builds.
  const TextSet auto_added(auto_added_terms.begin(), auto_added_terms.end());
  auto groups = std::make_shared<std::vector<DictGroup>>(parse_dict_raw(text, auto_added));
  // Extra groups go last, so when a text occurs in both, build_dictionary_matcher keeps the
  // category given by the word-list text.
  groups->insert(groups->end(), extra.begin(), extra.end());
  std::string text_copy(text);
  std::vector<std::string> auto_copy = auto_added_terms;
  std::vector<DictGroup> extra_copy = extra;
  std::shared_ptr<const std::vector<DictGroup>> shared = std::move(groups);
  // A second reference to the new groups, which the swap below exchanges for the old ones. The
  // locals declared before the lock are destroyed after it, which is what moves the freeing out of
  // the locked section. Two threads that miss together both parse, and the later one stays in the
  // cache.
  std::shared_ptr<const std::vector<DictGroup>> previous = shared;
  // Swapped, so that the previous inputs and groups are freed after the lock.
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.text.swap(text_copy);
  cache.auto_added_terms.swap(auto_copy);
  cache.extra.swap(extra_copy);
  cache.groups.swap(previous);
  return shared;
}

// The auto_added flag is not written, so parsing the output restores it only through the
// auto_added_terms passed then.
std::string render_dict_groups(const std::vector<DictGroup>& groups) {
  std::string out;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += '\n';
    out += groups[g].primary;
    for (const std::string& alias : groups[g].aliases) {
      out += " | ";
      out += alias;
    }
    out += " => ";
    out += kCategoryChars[model::entity_category_index(groups[g].category)];
  }
  return out;
}

DictionaryMatcher build_dictionary_matcher(const std::vector<DictGroup>& groups, const TextSet& whitelist) {
  DictionaryMatcher m;
  TextSet taken;
  // Pushes text and category together, so that one index serves both vectors. The whitelist is
  // searched with the trimmed term, hence it has to hold trimmed texts itself.
  auto add = [&](std::string_view raw, EntityCategory category) {
    std::string_view term = trim_white_space(raw);
    if (term.empty() || whitelist.find(term) != whitelist.end()) return;
    if (!taken.emplace(term).second) return;
    m.texts.emplace_back(term);
    m.categories.push_back(category);
  };
  for (const DictGroup& g : groups) {
    add(g.primary, g.category);
    for (const std::string& alias : g.aliases) add(alias, g.category);
  }
  if (m.texts.empty()) return m;
  // Views are made only once texts is complete, because growing the vector could move the strings.
  // Their order makes pattern number i stand for texts[i].
  std::vector<std::string_view> views(m.texts.begin(), m.texts.end());
  auto built = TermMatcher::build(views);
  if (built.ok()) m.automaton = std::move(*built);
  return m;
}

namespace {

// Order counts, for groups and for aliases. The auto_added flag is left out because neither the
// sets nor the matchers read it.
bool same_terms(const std::vector<DictGroup>& a, const std::vector<DictGroup>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].category != b[i].category || a[i].primary != b[i].primary || a[i].aliases != b[i].aliases) return false;
  }
  return true;
}

// The inputs of the last prepared word list and the list itself.
struct WordListCache {
  std::mutex mu;
  std::vector<std::string> whitelist;
  // Kept alive here, so that a caller holding the same object (by address)
  // holds the same groups.
  std::shared_ptr<const std::vector<DictGroup>> groups;
  std::shared_ptr<const PreparedWordList> prepared;
};

WordListCache& word_list_cache() {
  static WordListCache* cache = new WordListCache;
  return *cache;
}

}  // namespace

std::shared_ptr<const PreparedWordList> prepare_word_list(const std::vector<std::string>& whitelist,
                                                          const std::vector<DictGroup>& groups, bool with_matcher) {
  WordListCache& cache = word_list_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    // A form with a matcher also serves callers that need none, while one without is rebuilt when
    // a matcher is wanted. The address test comes first to spare comparing a large list term by
    // term.
    if (cache.prepared && (cache.prepared->matcher || !with_matcher) && cache.whitelist == whitelist &&
        (cache.groups.get() == &groups || same_terms(*cache.groups, groups))) {
      return cache.prepared;
    }
  }
  // Built outside the lock: a batch with other inputs does not wait for it.
  auto prepared = std::make_shared<PreparedWordList>();
  for (const std::string& w : whitelist) {
    std::string_view t = trim_white_space(w);
    if (!t.empty()) prepared->whitelist_set.emplace(t);
  }
  // Terms go in untrimmed and whitelisted ones stay, unlike in the matcher built below.
  for (const DictGroup& g : groups) {
    prepared->term_set.emplace(g.primary);
    for (const std::string& a : g.aliases) prepared->term_set.emplace(a);
  }
  if (!prepared->whitelist_set.empty()) {
    std::vector<std::string_view> views(prepared->whitelist_set.begin(), prepared->whitelist_set.end());
    auto built = TermMatcher::build(views);
    if (built.ok()) prepared->whitelist_matcher = std::move(*built);
  }
  // Has to follow the filling of whitelist_set, which decides the terms left out of the matcher.
  if (with_matcher) prepared->matcher = build_dictionary_matcher(groups, prepared->whitelist_set);
  std::vector<std::string> whitelist_copy = whitelist;
  // When the groups came from parse_word_list_cached, shares that object instead of copying it,
  // and the next call with it matches by address. Other groups are copied, since the caller owns
  // them and may change them.
  std::shared_ptr<const std::vector<DictGroup>> groups_copy = parsed_groups_at(&groups);
  if (!groups_copy) groups_copy = std::make_shared<const std::vector<DictGroup>>(groups);
  std::shared_ptr<const PreparedWordList> shared = std::move(prepared);
  std::shared_ptr<const PreparedWordList> previous = shared;
  // Swapped, so that the previous inputs and list are freed after the lock.
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.whitelist.swap(whitelist_copy);
  cache.groups.swap(groups_copy);
  cache.prepared.swap(previous);
  return shared;
}

void drop_spans_inside_whitelisted(const PreparedWordList& prepared, std::string_view text,
                                   std::vector<RedactSpan>* spans) {
  drop_spans_inside_occurrences(prepared.whitelist_matcher.get(), text, spans);
}

void drop_spans_inside_occurrences(const TermMatcher* occurrences, std::string_view text,
                                   std::vector<RedactSpan>* spans) {
  if (!occurrences || spans->empty()) return;
  std::vector<TermMatcher::Match> found;
  occurrences->find_all(text, &found);
  if (found.empty()) return;
  // Occurrences by start, each with the furthest end of it and those before:
  // a span lies inside some occurrence when one starting at or before it
  // reaches its end.
  std::sort(found.begin(), found.end(),
            [](const TermMatcher::Match& a, const TermMatcher::Match& b) { return a.start < b.start; });
  std::vector<size_t> reach(found.size());
  // With occurrences 0–10 and 2–4, reach becomes 10 and 10. A span 5–8 looks up the last
  // occurrence starting at or before 5, which is 2–4, and is still dropped because reach there is
  // 10. Comparing with that occurrence's own end would keep it.
  size_t furthest = 0;
  for (size_t i = 0; i < found.size(); ++i) reach[i] = furthest = std::max(furthest, found[i].end);
  auto inside = [&](const RedactSpan& span) {
    auto after = std::upper_bound(found.begin(), found.end(), span.start,
                                  [](size_t start, const TermMatcher::Match& m) { return start < m.start; });
    // The span starts before every occurrence, so none can contain it; this also keeps the index
    // below from going under zero.
    if (after == found.begin()) return false;
    return reach[static_cast<size_t>(after - found.begin()) - 1] >= span.end;
  };
  spans->erase(std::remove_if(spans->begin(), spans->end(), inside), spans->end());
}

std::vector<RedactSpan> place_replacements(std::string_view text, std::vector<RedactSpan> term_spans,
                                           std::vector<RedactSpan> rule_spans, const TermMatcher* whitelist) {
  std::vector<RedactSpan> spans = std::move(term_spans);
  spans.insert(spans.end(), std::make_move_iterator(rule_spans.begin()), std::make_move_iterator(rule_spans.end()));
  // Runs before overlaps are resolved, so that a candidate about to be dropped cannot first
  // displace one that stays.
  drop_spans_inside_occurrences(whitelist, text, &spans);
  return resolve_span_overlaps(std::move(spans));
}

std::vector<RedactSpan> find_dictionary_matches(const DictionaryMatcher& matcher, std::string_view text) {
  std::vector<RedactSpan> spans;
  if (!matcher.automaton) return spans;
  std::vector<TermMatcher::Match> matches;
  matcher.automaton->find(text, &matches);
  spans.reserve(matches.size());
  for (const TermMatcher::Match& mt : matches) {
    // The pattern number indexes texts and categories alike. Since the span text views the
    // matcher's store, the matcher has to outlive the spans.
    spans.push_back(RedactSpan{matcher.texts[mt.pattern], std::nullopt, mt.start, mt.end, model::MatchSource::kDict,
                               matcher.categories[mt.pattern], mt.pattern});
  }
  return spans;
}

}  // namespace tr::redactor
