#include "redactor/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/parallel.h"
#include "base/utf8.h"
#include "redactor/dictionary.h"
#include "redactor/heuristic.h"
#include "redactor/model_catalog.h"
#include "redactor/session_table.h"

namespace tr::redactor {

using model::DictGroup;
using model::DiscoveredTerm;
using model::DocInput;
using model::DocRedactionResult;
using model::EntityCategory;
using model::MappingEntry;
using model::MatchSource;
using model::PlainSegment;
using model::RedactBatchResult;
using model::TokenSegment;

namespace {

constexpr std::string_view kPrefixes[model::kEntityCategoryCount] = {
    "企", "人", "项", "词", "号", "证", "卡", "码", "邮", "址", "金", "文", "密", "网", "域"};

constexpr float kLowConfidence = 0.85f;

std::string fill2(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out;
  size_t first = pattern.find("{}");
  size_t second = pattern.find("{}", first + 2);
  out.reserve(pattern.size() + a.size() + b.size());
  out += pattern.substr(0, first);
  out += a;
  out += pattern.substr(first + 2, second - first - 2);
  out += b;
  out += pattern.substr(second + 2);
  return out;
}

constexpr std::string_view kNotReadyWarning =
    "离线模型「{}」暂不可运行（{}），已自动降级为词库 + 正则 + 内置启发式基线，请人工复核。";
constexpr std::string_view kNotReadyDefaultNote = "当前版本暂未接入该模型推理引擎";
constexpr std::string_view kLoadFailedWarning =
    "离线模型「{}」加载失败（{}），已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。";
constexpr std::string_view kInferenceFailedWarning =
    "离线模型「{}」推理失败（{}），已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。";

void append(std::vector<RedactSpan>* dst, std::vector<RedactSpan>&& src) {
  if (dst->empty()) {
    *dst = std::move(src);
  } else {
    dst->insert(dst->end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
  }
}

}  // namespace

std::string_view category_prefix(EntityCategory category) {
  return kPrefixes[model::entity_category_index(category)];
}

std::string make_placeholder_token(model::PlaceholderStyle style, EntityCategory category, uint64_t number) {
  const bool hex = style == model::PlaceholderStyle::kHex;
  char digits[24];
  size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  if (len == 1) digits[len++] = '0';
  std::reverse(digits, digits + len);
  digits[len] = '\0';
  std::string token;
  token.reserve(3 + 3 + 3 + 4);
  token += hex ? "〔" : "【";
  token += category_prefix(category);
  token += digits;
  token += hex ? "〕" : "】";
  return token;
}

namespace {

// Moves the used slots of an open-addressing table (linear probing from the
// slot's hash) into a table of `cap` slots, a power of two.
template <typename Slot>
void rehash(std::vector<Slot>& slots, size_t cap, size_t* mask) {
  std::vector<Slot> grown(cap);
  for (const Slot& slot : slots) {
    if (!slot.used()) continue;
    size_t i = slot.hash & (cap - 1);
    while (grown[i].used()) i = (i + 1) & (cap - 1);
    grown[i] = slot;
  }
  slots = std::move(grown);
  *mask = cap - 1;
}

// An original as token allocation sees it. Numbers are decided in document
// order on one thread, so this record stays small: a view of the original
// (into a document of the batch or the word list's store, both alive for the
// whole call). The mapping entries, with their texts, are written afterwards
// side by side.
struct ScopeEntry {
  std::string_view orig;
  uint64_t number = 0;
  EntityCategory category = EntityCategory::kOrg;
  MatchSource source = MatchSource::kDict;
  // The number came from the session's table; otherwise, until the scope's
  // numbers are settled (settle_new_numbers), it is the entry's place among
  // the new entries of its category.
  bool seeded = false;
  std::optional<float> confidence;
};

// Token allocation of one mapping scope. An original keeps the token,
// category, source and confidence of its first occurrence in the scope.
class MappingState {
 public:
  std::vector<ScopeEntry> entries;  // in order of creation
  std::array<uint64_t, model::kEntityCategoryCount> counters{};

  static uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // Asks the processor to load the first slot a look-up of `hash` reads.
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  // Index of the entry whose original is `text` (of hash `h`), or -1.
  int64_t find(std::string_view text, uint64_t h) const {
    if (slots_.empty()) return -1;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.index_plus_one == 0) return -1;
      if (slot.hash == h && entries[slot.index_plus_one - 1].orig == text) return slot.index_plus_one - 1;
    }
  }
  // Appends `entry` and indexes it by its original. REQUIRES: find(entry.orig, h) == -1.
  size_t add(const ScopeEntry& entry, uint64_t h) {
    if ((entries.size() + 1) * 2 > slots_.size()) grow();
    size_t i = h & mask_;
    while (slots_[i].index_plus_one != 0) i = (i + 1) & mask_;
    entries.push_back(entry);
    slots_[i] = Slot{h, static_cast<uint32_t>(entries.size())};
    return entries.size() - 1;
  }

 private:
  // Open addressing over entry indices (hash, index + 1; 0 = empty): one
  // probe sequence per look-up and no allocation per original.
  struct Slot {
    uint64_t hash = 0;
    uint32_t index_plus_one = 0;
    bool used() const { return index_plus_one != 0; }
  };
  // Grows to keep the table at most half full, re-inserting every entry.
  void grow() {
    size_t cap = std::max<size_t>(64, slots_.size() * 2);
    while ((entries.size() + 1) * 2 > cap) cap *= 2;
    rehash(slots_, cap, &mask_);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// The mapping entries of `scope`, on every core when `parallel`.
std::vector<MappingEntry> make_entries(const MappingState& scope, model::PlaceholderStyle style, bool parallel) {
  constexpr size_t kChunk = 4096;
  std::vector<MappingEntry> out(scope.entries.size());
  auto chunk = [&](size_t c) {
    for (size_t i = c * kChunk; i < std::min(out.size(), (c + 1) * kChunk); ++i) {
      const ScopeEntry& e = scope.entries[i];
      out[i] = MappingEntry{make_placeholder_token(style, e.category, e.number), std::string(e.orig), e.category,
                            e.source, e.confidence};
    }
  };
  const size_t chunks = (out.size() + kChunk - 1) / kChunk;
  if (parallel) {
    for_each_index(chunks, chunk);
  } else {
    for (size_t c = 0; c < chunks; ++c) chunk(c);
  }
  return out;
}

// A kept span as its hash part sees it: its original and position, and
// once the part is done, where its original first occurs in the batch.
struct PartItem {
  uint64_t hash;
  const char* data;
  uint32_t size;
  uint32_t span_index;
  uint32_t first = 0;
};

// The part of an original of hash `h` among `parts`.
size_t part_of(uint64_t h, size_t parts) { return static_cast<size_t>((h >> 40) % parts); }

// One document on its way through the pipeline.
struct DocWork {
  std::vector<RedactSpan> kept;
  // Per kept span: the hash of its text, or 0 for a word-list span (hashed
  // only when its term is first met in the scope).
  std::vector<uint64_t> hashes;
  std::vector<std::string> secret_hits;
  // Failed inferences in engine order: engine index and the error's text.
  std::vector<std::pair<size_t, std::string>> inference_errors;
  // Per kept span: index of its entry in the scope's state.
  std::vector<uint32_t> entry_of;
  // For the batch's allocation spread over threads: the kept spans of each
  // hash part, in span order (empty otherwise).
  std::vector<std::vector<PartItem>> parts;
  DocRedactionResult out;
};

// What stays the same for every document of one batch.
struct BatchContext {
  const PreparedWordList& prepared;
  const model::RuleConfig& rules;
  bool offline_models_on;
  bool heuristic_flag;
  const std::vector<LoadedModelEngine>& engines;
  // Hash parts of the batch's token allocation spread over threads; 0 when
  // it runs on one thread.
  size_t parts;
};

// Detection and overlap resolution of one document: touches nothing shared
// but the immutable word list and the engines, which lock themselves.
void detect(const BatchContext& ctx, std::string_view text, DocWork* work) {
  const TextSet& whitelist_set = ctx.prepared.whitelist_set;
  std::vector<RedactSpan> spans;
  if (ctx.rules.org_person) {
    if (ctx.prepared.matcher) spans = find_dictionary_matches(*ctx.prepared.matcher, text);
    if (ctx.offline_models_on) {
      bool heuristic_ran = false;
      if (ctx.heuristic_flag) {
        append(&spans, heuristic_person_spans(text, whitelist_set));
        heuristic_ran = true;
      }
      for (size_t e = 0; e < ctx.engines.size(); ++e) {
        Result<std::vector<RedactSpan>> found = ctx.engines[e].engine->infer_entities(text, whitelist_set);
        if (found.ok()) {
          append(&spans, std::move(*found));
          continue;
        }
        work->inference_errors.emplace_back(e, found.error());
        if (!heuristic_ran) {
          append(&spans, heuristic_person_spans(text, whitelist_set));
          heuristic_ran = true;
        }
      }
    }
  }
  RuleMatches rule_matches = find_rule_matches_and_secret_hits(text, ctx.rules, whitelist_set);
  work->kept = place_replacements(text, std::move(spans), std::move(rule_matches.spans),
                                  ctx.prepared.whitelist_matcher.get());
  work->secret_hits = std::move(rule_matches.secret_hits);
  // Hashed here, on the document's own thread, for the allocation that
  // runs in document order.
  if (ctx.parts > 1) {
    work->parts.resize(ctx.parts);
    for (std::vector<PartItem>& items : work->parts) items.reserve(work->kept.size() / ctx.parts * 5 / 4);
    for (size_t k = 0; k < work->kept.size(); ++k) {
      const std::string_view text = work->kept[k].text;
      const uint64_t h = MappingState::hash_of(text);
      work->parts[part_of(h, ctx.parts)].push_back(
          PartItem{h, text.data(), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(k)});
    }
    return;
  }
  work->hashes.resize(work->kept.size());
  for (size_t k = 0; k < work->kept.size(); ++k) {
    const RedactSpan& span = work->kept[k];
    work->hashes[k] = span.source == MatchSource::kDict && span.term != RedactSpan::kNoTerm
                          ? 0
                          : MappingState::hash_of(span.text);
  }
}

// A new original's entry: the number the session gave it, or its place
// among the scope's new entries of its category.
ScopeEntry new_entry(const RedactSpan& span, const SessionTable& seed, MappingState& state) {
  ScopeEntry entry{span.text, 0, span.category, span.source, false, span.confidence};
  entry.number = seed.number_of(span.text, span.category);
  if (entry.number != 0) {
    entry.seeded = true;
  } else {
    entry.number = ++state.counters[model::entity_category_index(span.category)];
  }
  return entry;
}

// Turns the places of the new entries of `state`, after `before` new
// entries per category in earlier scopes, into the numbers the session's
// table leaves them.
void settle_new_numbers(MappingState& state, const SessionTable& seed,
                        const std::array<uint64_t, model::kEntityCategoryCount>& before) {
  for (ScopeEntry& e : state.entries) {
    if (!e.seeded) e.number = seed.new_number(e.category, e.number + before[model::entity_category_index(e.category)]);
  }
}

// Token allocation of one document's kept spans in `state`, in span order.
// `term_entry` remembers, per word-list term, index + 1 of its entry in
// `state` (0 while unknown), so repeated terms need no hashed look-up.
void allocate_tokens(DocWork* work, MappingState& state, std::vector<uint32_t>& term_entry, const SessionTable& seed) {
  const std::vector<RedactSpan>& kept = work->kept;
  std::vector<uint64_t>& hashes = work->hashes;
  std::vector<uint32_t>& entry_of = work->entry_of;
  entry_of.resize(kept.size());
  // The slots of spans a few ahead are prefetched: on large documents the
  // table outgrows the caches.
  constexpr size_t kAhead = 8;
  for (size_t span_index = 0; span_index < kept.size(); ++span_index) {
    const RedactSpan& span = kept[span_index];
    if (span_index + kAhead < kept.size() && hashes[span_index + kAhead] != 0) {
      state.prefetch(hashes[span_index + kAhead]);
    }
    size_t index;
    uint32_t* known =
        span.source == MatchSource::kDict && span.term < term_entry.size() ? &term_entry[span.term] : nullptr;
    if (known != nullptr && *known != 0) {
      index = *known - 1;
    } else {
      uint64_t& hash = hashes[span_index];
      if (hash == 0) hash = MappingState::hash_of(span.text);
      const int64_t found = state.find(span.text, hash);
      if (found < 0) {
        index = state.add(new_entry(span, seed, state), hash);
      } else {
        index = static_cast<size_t>(found);
      }
      if (known != nullptr) *known = static_cast<uint32_t>(index + 1);
    }
    entry_of[span_index] = static_cast<uint32_t>(index);
  }
  hashes = {};
}

// The flat index (span position in the batch, documents in order) of the
// first occurrence of each original of one hash part of the batch. Open
// addressing over (hash, original, flat index + 1; 0 = empty), at most half
// full.
class FirstOccurrences {
 public:
  // Makes room for `more` originals, so that the slots stay put meanwhile.
  void reserve(size_t more) {
    while ((count_ + more) * 2 > slots_.size()) grow();
  }
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  // The flat index of the first occurrence of `text` (of hash `h`); `flat`
  // when the text is new, which is then recorded as such.
  uint32_t find_or_add(std::string_view text, uint64_t h, uint32_t flat) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.flat_plus_one == 0) break;
      if (slot.hash == h && slot.size == text.size() && std::string_view(slot.data, slot.size) == text) {
        return slot.flat_plus_one - 1;
      }
    }
    slots_[i] = Slot{h, text.data(), static_cast<uint32_t>(text.size()), flat + 1};
    ++count_;
    return flat;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t flat_plus_one = 0;
    bool used() const { return flat_plus_one != 0; }
  };
  void grow() { rehash(slots_, std::max<size_t>(256, slots_.size() * 2), &mask_); }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Token allocation of the whole batch in one scope, as allocate_tokens over
// the documents in order gives it, on `parts` threads. The originals are
// split by hash into `parts` parts, and each part finds the first occurrence
// of each of its originals on its own thread (a text falls in one part only,
// so every occurrence of it is seen by the same thread, in batch order).
// Numbering then walks the spans once in order, with no look-up, and the
// spans learn their entries side by side. REQUIRES: detect() put every
// document's kept spans into `parts` parts.
void allocate_batch_tokens(std::vector<DocWork>& work, size_t parts, MappingState& state, const SessionTable& seed) {
  const size_t docs = work.size();
  std::vector<uint32_t> flat_base(docs + 1, 0);
  for (size_t d = 0; d < docs; ++d) flat_base[d + 1] = flat_base[d] + static_cast<uint32_t>(work[d].kept.size());
  // Per part: for each of its spans, the flat index of the first occurrence
  // of its original.
  for_each_index(parts, [&](size_t p) {
    FirstOccurrences table;
    size_t total = 0;
    for (const DocWork& w : work) total += w.parts[p].size();
    table.reserve(total);
    for (size_t d = 0; d < docs; ++d) {
      std::vector<PartItem>& items = work[d].parts[p];
      constexpr size_t kAhead = 8;
      for (size_t i = 0; i < items.size(); ++i) {
        if (i + kAhead < items.size()) table.prefetch(items[i + kAhead].hash);
        PartItem& item = items[i];
        item.first = table.find_or_add(std::string_view(item.data, item.size), item.hash,
                                       flat_base[d] + item.span_index);
      }
    }
  });
  // Each span's first occurrence, gathered per document from the parts.
  for_each_index(docs, [&](size_t d) {
    DocWork& w = work[d];
    w.entry_of.resize(w.kept.size());
    for (const std::vector<PartItem>& items : w.parts) {
      for (const PartItem& item : items) w.entry_of[item.span_index] = item.first;
    }
    w.parts = {};
  });
  // Entries in order of first occurrence, numbered per category.
  std::vector<uint32_t> entry_at(flat_base[docs]);
  for (size_t d = 0; d < docs; ++d) {
    const DocWork& w = work[d];
    for (size_t k = 0; k < w.kept.size(); ++k) {
      const uint32_t flat = flat_base[d] + static_cast<uint32_t>(k);
      if (w.entry_of[k] != flat) continue;
      entry_at[flat] = static_cast<uint32_t>(state.entries.size());
      state.entries.push_back(new_entry(w.kept[k], seed, state));
    }
  }
  for_each_index(docs, [&](size_t d) {
    for (uint32_t& e : work[d].entry_of) e = entry_at[e];
  });
}

// The document's result from its kept spans and their entries. Reads
// `entries` only, so documents of one scope are built side by side.
void build_result(const BatchContext& ctx, const DocInput& doc, const std::vector<MappingEntry>& entries,
                  DocWork* work) {
  const std::string_view text = doc.content;
  const std::vector<RedactSpan>& kept = work->kept;
  DocRedactionResult& out = work->out;
  out.doc_id = doc.id;
  out.secret_hits = std::move(work->secret_hits);
  out.redacted_text.reserve(text.size());
  out.segments.reserve(kept.size() * 2 + 1);
  out.mappings.reserve(std::min(kept.size(), entries.size()));
  // Entries already in out.mappings: a flag per entry of the scope (a bit
  // each, so up to 64 per span cost less than hashing), or a set when the
  // scope is much larger than this document.
  const bool flat = entries.size() <= 64 * (kept.size() + 1024);
  std::vector<bool> listed(flat ? entries.size() : 0, false);
  std::unordered_set<uint32_t> listed_set;
  TextSet doc_term_texts;
  size_t cursor = 0;
  for (size_t span_index = 0; span_index < kept.size(); ++span_index) {
    const RedactSpan& span = kept[span_index];
    if (span.start > cursor) {
      std::string_view plain = text.substr(cursor, span.start - cursor);
      out.redacted_text += plain;
      out.segments.emplace_back(PlainSegment{std::string(plain)});
    }
    const uint32_t index = work->entry_of[span_index];
    const MappingEntry& entry = entries[index];
    const std::optional<float> confidence = span.confidence ? span.confidence : entry.confidence;
    switch (entry.source) {
      case MatchSource::kDict: ++out.layer_stats.dict_count; break;
      case MatchSource::kRegex: ++out.layer_stats.regex_count; break;
      case MatchSource::kModel:
        ++out.layer_stats.model_count;
        if (confidence && *confidence < kLowConfidence) ++out.layer_stats.low_confidence_count;
        break;
    }
    out.redacted_text += entry.token;
    out.segments.emplace_back(TokenSegment{entry.token, entry.orig, entry.category, entry.source, confidence});
    const bool first_use = flat ? !listed[index] : listed_set.insert(index).second;
    if (first_use) {
      if (flat) listed[index] = true;
      out.mappings.push_back(entry);
    }
    if (span.source == MatchSource::kModel && ctx.prepared.term_set.find(span.text) == ctx.prepared.term_set.end() &&
        ctx.prepared.whitelist_set.find(span.text) == ctx.prepared.whitelist_set.end() &&
        doc_term_texts.emplace(span.text).second) {
      out.discovered_terms.push_back(DiscoveredTerm{std::string(span.text), span.category});
    }
    cursor = span.end;
  }
  if (cursor < text.size()) {
    std::string_view plain = text.substr(cursor);
    out.redacted_text += plain;
    out.segments.emplace_back(PlainSegment{std::string(plain)});
  }
  work->kept = {};
  work->entry_of = {};
}

}  // namespace

void set_redaction_threads(size_t n) { set_parallel_threads(n); }

namespace {
std::atomic<size_t> g_parallel_numbering_min_bytes{256 << 10};
}  // namespace

void set_parallel_numbering_min_bytes(size_t n) { g_parallel_numbering_min_bytes.store(n, std::memory_order_relaxed); }

RedactBatchResult redact_text(const std::vector<DocInput>& documents, const std::vector<std::string>& whitelist,
                              const std::vector<DictGroup>& groups, const model::RuleConfig& rules,
                              bool offline_models_on, bool heuristic_flag,
                              const std::vector<LoadedModelEngine>& engines, std::vector<std::string> model_warnings,
                              const std::vector<MappingEntry>& session_mappings) {
  const SessionTable seed(session_mappings);
  // Only the word-list layer uses the matcher, and it runs only with org_person.
  const std::shared_ptr<const PreparedWordList> prepared = prepare_word_list(whitelist, groups, rules.org_person);
  // Token allocation of the batch's scope is spread over the threads by
  // hash when there are several and the batch is large; one thread keeps the
  // simpler walk, which skips looking up repeated word-list terms. (Starting
  // the threads costs far more than numbering a short document's findings.)
  size_t batch_bytes = 0;
  for (const DocInput& d : documents) batch_bytes += d.content.size();
  const bool spread = batch_bytes >= g_parallel_numbering_min_bytes.load(std::memory_order_relaxed);
  const size_t parts = rules.shared_mapping && spread ? parallel_thread_count(64) : 1;
  const BatchContext ctx{*prepared, rules, offline_models_on, heuristic_flag, engines, parts};
  const size_t term_count = prepared->matcher ? prepared->matcher->texts.size() : 0;
  std::vector<DocWork> work(documents.size());

  // Documents are independent up to token allocation, and again once their
  // entries are known: detection and results are built side by side.
  for_each_index(documents.size(), [&](size_t d) { detect(ctx, documents[d].content, &work[d]); });
  MappingState batch_state;
  std::vector<MappingEntry> batch_entries;
  if (rules.shared_mapping) {
    if (parts > 1) {
      allocate_batch_tokens(work, parts, batch_state, seed);
    } else {
      std::vector<uint32_t> term_entry(term_count, 0);
      for (DocWork& w : work) allocate_tokens(&w, batch_state, term_entry, seed);
    }
    settle_new_numbers(batch_state, seed, {});
    batch_entries = make_entries(batch_state, rules.placeholder_style, true);
    for_each_index(documents.size(), [&](size_t d) { build_result(ctx, documents[d], batch_entries, &work[d]); });
  } else {
    // Each document maps its originals on its own, but its numbers go on from
    // the documents before it: a token then names one original in the whole
    // batch, so the batch's list (and a key file made from it) restores every
    // document. Numbering each document from 01 would give two originals one
    // token. Each document counts its new originals from 1 side by side; the
    // counts of the documents before it are added afterwards, and the
    // session's table turns the sums into numbers (settle_new_numbers).
    // Originals the session already numbered keep their numbers.
    std::vector<MappingState> doc_states(documents.size());
    for_each_index(documents.size(), [&](size_t d) {
      DocWork& w = work[d];
      std::vector<uint32_t> term_entry;
      for (const RedactSpan& s : w.kept) {
        if (s.source == MatchSource::kDict) {
          term_entry.assign(term_count, 0);
          break;
        }
      }
      allocate_tokens(&w, doc_states[d], term_entry, seed);
    });
    std::vector<std::array<uint64_t, model::kEntityCategoryCount>> before(documents.size());
    for (size_t d = 0; d + 1 < documents.size(); ++d) {
      for (size_t c = 0; c < model::kEntityCategoryCount; ++c) before[d + 1][c] = before[d][c] + doc_states[d].counters[c];
    }
    for_each_index(documents.size(), [&](size_t d) {
      MappingState& state = doc_states[d];
      settle_new_numbers(state, seed, before[d]);
      build_result(ctx, documents[d], make_entries(state, rules.placeholder_style, false), &work[d]);
    });
  }

  // Completion, in document order.
  RedactBatchResult result;
  result.results.reserve(documents.size());
  std::unordered_set<std::string_view> warned_models;
  TextSet batch_term_texts;
  for (DocWork& w : work) {
    for (const auto& [e, error] : w.inference_errors) {
      if (warned_models.insert(engines[e].entry.id).second) {
        // A model whose run had to be ended cannot run at present, as one
        // that is not ready; other failures point at its files.
        const bool stopped = engines[e].engine->run_time_limit_reached();
        model_warnings.push_back(fill2(stopped ? kNotReadyWarning : kInferenceFailedWarning, engines[e].entry.name, error));
      }
    }
    for (const DiscoveredTerm& t : w.out.discovered_terms) {
      if (batch_term_texts.emplace(t.text).second) result.discovered_terms.push_back(t);
    }
    result.results.push_back(std::move(w.out));
  }
  if (rules.shared_mapping) {
    result.global_mappings = std::move(batch_entries);
  } else {
    // Every document's list in document order. No new token repeats: a
    // document's new numbers of a category all lie above those of the
    // documents before it. A token the session gave earlier may recur in
    // several documents (always for the same original); it is listed once.
    const std::vector<DocRedactionResult>& docs = result.results;
    if (seed.empty()) {
      std::vector<size_t> offsets(docs.size() + 1, 0);
      for (size_t d = 0; d < docs.size(); ++d) offsets[d + 1] = offsets[d] + docs[d].mappings.size();
      result.global_mappings.resize(offsets.back());
      for_each_index(docs.size(), [&](size_t d) {
        std::copy(docs[d].mappings.begin(), docs[d].mappings.end(), result.global_mappings.begin() + offsets[d]);
      });
    } else {
      std::unordered_set<std::string_view> listed;
      for (const DocRedactionResult& doc : docs) {
        for (const MappingEntry& e : doc.mappings) {
          if (listed.insert(e.token).second) result.global_mappings.push_back(e);
        }
      }
    }
  }
  // Only models that ran on every document are active: one whose run failed
  // or was ended is in the warnings instead.
  for (const LoadedModelEngine& e : engines) {
    if (warned_models.contains(e.entry.id) || e.engine->run_time_limit_reached()) continue;
    NerBackendInfo info = e.engine->backend_info();
    result.active_inference_backends.push_back(
        model::InferenceBackendInfo{e.entry.id, info.active_provider, info.fell_back_to_cpu, info.fallback_reason});
  }
  result.model_warnings = std::move(model_warnings);
  return result;
}

RedactBatchResult run_redact_batch(const std::vector<DocInput>& documents, const std::vector<std::string>& whitelist,
                                   const std::vector<DictGroup>& groups, const model::RuleConfig& rules,
                                   bool offline_models_on, const std::vector<std::string>& enabled_model_ids,
                                   const std::filesystem::path& models_dir, const ProviderPlan& plan,
                                   SessionRegistry& registry, const std::vector<MappingEntry>& session_mappings) {
  std::vector<LoadedModelEngine> engines;
  std::vector<std::string> warnings;
  bool heuristic_flag = false;
  if (offline_models_on && rules.org_person) {
    std::vector<model::ModelEntry> list = builtin_model_catalog();
    enrich_model_list(&list, std::nullopt);
    scan_installed_models(models_dir, &list);
    bool baseline_requested = false;
    bool warned = false;
    TextSet seen;
    const InferenceParams params;
    for (const std::string& raw_id : enabled_model_ids) {
      std::string_view id = trim_white_space(raw_id);
      if (id.empty() || !seen.emplace(id).second) continue;
      if (id == model::kBaselineModelId) {
        baseline_requested = true;
        continue;
      }
      const model::ModelEntry* entry = nullptr;
      for (const model::ModelEntry& e : list) {
        if (e.id == id) {
          entry = &e;
          break;
        }
      }
      if (entry == nullptr) continue;
      if (!entry->engine_ready) {
        warnings.push_back(fill2(kNotReadyWarning, entry->name, entry->engine_note.value_or(std::string(kNotReadyDefaultNote))));
        warned = true;
        continue;
      }
      const std::filesystem::path package_dir = models_dir / entry->id;
      if (!entry->installed) {
        std::error_code ec;
        std::filesystem::file_status st = std::filesystem::status(package_dir, ec);
        if (ec || !std::filesystem::exists(st)) continue;
      }
      Result<std::shared_ptr<NerEngine>> session =
          registry.get_or_create_session(entry->id, package_dir, plan, params);
      if (session.ok()) {
        engines.push_back(LoadedModelEngine{*entry, std::move(*session)});
      } else {
        warnings.push_back(fill2(kLoadFailedWarning, entry->name, session.error()));
        warned = true;
      }
    }
    heuristic_flag = baseline_requested || warned;
  }
  return redact_text(documents, whitelist, groups, rules, offline_models_on, heuristic_flag, engines,
                     std::move(warnings), session_mappings);
}

}  // namespace tr::redactor
