#include "redactor/engine.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/parallel.h"
#include "base/utf8.h"
#include "redactor/dictionary.h"
#include "redactor/heuristic.h"
#include "redactor/model_catalog.h"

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
  };
  // Grows to keep the table at most half full, re-inserting every entry.
  void grow() {
    size_t cap = std::max<size_t>(64, slots_.size() * 2);
    while ((entries.size() + 1) * 2 > cap) cap *= 2;
    std::vector<Slot> grown(cap);
    for (const Slot& slot : slots_) {
      if (slot.index_plus_one == 0) continue;
      size_t i = slot.hash & (cap - 1);
      while (grown[i].index_plus_one != 0) i = (i + 1) & (cap - 1);
      grown[i] = slot;
    }
    slots_ = std::move(grown);
    mask_ = cap - 1;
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
  DocRedactionResult out;
};

// What stays the same for every document of one batch.
struct BatchContext {
  const PreparedWordList& prepared;
  const model::RuleConfig& rules;
  bool offline_models_on;
  bool heuristic_flag;
  const std::vector<LoadedModelEngine>& engines;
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
  append(&spans, std::move(rule_matches.spans));
  work->kept = resolve_span_overlaps(std::move(spans));
  work->secret_hits = std::move(rule_matches.secret_hits);
  // Hashed here, on the document's own thread, for the allocation that
  // runs on one thread.
  work->hashes.resize(work->kept.size());
  for (size_t k = 0; k < work->kept.size(); ++k) {
    const RedactSpan& span = work->kept[k];
    work->hashes[k] = span.source == MatchSource::kDict && span.term != RedactSpan::kNoTerm
                          ? 0
                          : MappingState::hash_of(span.text);
  }
}

// Token allocation of one document's kept spans in `state`, in span order.
// `term_entry` remembers, per word-list term, index + 1 of its entry in
// `state` (0 while unknown), so repeated terms need no hashed look-up.
void allocate_tokens(DocWork* work, MappingState& state, std::vector<uint32_t>& term_entry) {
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
        uint64_t& counter = state.counters[model::entity_category_index(span.category)];
        ++counter;
        index = state.add(ScopeEntry{span.text, counter, span.category, span.source, span.confidence}, hash);
      } else {
        index = static_cast<size_t>(found);
      }
      if (known != nullptr) *known = static_cast<uint32_t>(index + 1);
    }
    entry_of[span_index] = static_cast<uint32_t>(index);
  }
  hashes = {};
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

RedactBatchResult redact_text(const std::vector<DocInput>& documents, const std::vector<std::string>& whitelist,
                              const std::vector<DictGroup>& groups, const model::RuleConfig& rules,
                              bool offline_models_on, bool heuristic_flag,
                              const std::vector<LoadedModelEngine>& engines, std::vector<std::string> model_warnings) {
  // Only the word-list layer uses the matcher, and it runs only with org_person.
  const std::shared_ptr<const PreparedWordList> prepared = prepare_word_list(whitelist, groups, rules.org_person);
  const BatchContext ctx{*prepared, rules, offline_models_on, heuristic_flag, engines};
  const size_t term_count = prepared->matcher ? prepared->matcher->texts.size() : 0;
  std::vector<DocWork> work(documents.size());

  // Documents are independent up to token allocation. With one scope per
  // document they are finished side by side; with the batch's scope tokens
  // are allocated in document order, as one thread would, and the results
  // are then built side by side again.
  MappingState batch_state;
  std::vector<MappingEntry> batch_entries;
  if (rules.shared_mapping) {
    for_each_index(documents.size(), [&](size_t d) { detect(ctx, documents[d].content, &work[d]); });
    std::vector<uint32_t> term_entry(term_count, 0);
    for (DocWork& w : work) allocate_tokens(&w, batch_state, term_entry);
    batch_entries = make_entries(batch_state, rules.placeholder_style, true);
    for_each_index(documents.size(), [&](size_t d) { build_result(ctx, documents[d], batch_entries, &work[d]); });
  } else {
    // Each document maps its originals on its own, but its numbers go on from
    // the documents before it: a token then names one original in the whole
    // batch, so the batch's list (and a key file made from it) restores every
    // document. Numbering each document from 01 would give two originals one
    // token. Allocation is therefore in document order, between two parallel
    // steps.
    for_each_index(documents.size(), [&](size_t d) { detect(ctx, documents[d].content, &work[d]); });
    std::vector<MappingState> doc_states(documents.size());
    for (size_t d = 0; d < documents.size(); ++d) {
      DocWork& w = work[d];
      MappingState& doc_state = doc_states[d];
      doc_state.counters = batch_state.counters;
      std::vector<uint32_t> term_entry;
      for (const RedactSpan& s : w.kept) {
        if (s.source == MatchSource::kDict) {
          term_entry.assign(term_count, 0);
          break;
        }
      }
      allocate_tokens(&w, doc_state, term_entry);
      batch_state.counters = doc_state.counters;
    }
    for_each_index(documents.size(), [&](size_t d) {
      build_result(ctx, documents[d], make_entries(doc_states[d], rules.placeholder_style, false), &work[d]);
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
        model_warnings.push_back(fill2(kInferenceFailedWarning, engines[e].entry.name, error));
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
    // The first entry of each token, in document order: which ones is decided
    // here, and the entries are copied side by side.
    const std::vector<DocRedactionResult>& docs = result.results;
    size_t total = 0;
    for (const DocRedactionResult& r : docs) total += r.mappings.size();
    std::unordered_set<std::string_view> tokens;
    tokens.reserve(total);
    std::vector<std::vector<uint32_t>> firsts(docs.size());
    std::vector<size_t> offsets(docs.size() + 1, 0);
    for (size_t d = 0; d < docs.size(); ++d) {
      for (size_t i = 0; i < docs[d].mappings.size(); ++i) {
        if (tokens.emplace(docs[d].mappings[i].token).second) firsts[d].push_back(static_cast<uint32_t>(i));
      }
      offsets[d + 1] = offsets[d] + firsts[d].size();
    }
    result.global_mappings.resize(offsets.back());
    for_each_index(docs.size(), [&](size_t d) {
      for (size_t k = 0; k < firsts[d].size(); ++k) result.global_mappings[offsets[d] + k] = docs[d].mappings[firsts[d][k]];
    });
  }
  for (const LoadedModelEngine& e : engines) {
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
                                   SessionRegistry& registry) {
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
                     std::move(warnings));
}

}  // namespace tr::redactor
