// The document redaction pipeline and the batch driver.
//
// run_redact_batch is the one entry for a batch of documents: it decides which
// entity-recognition models take part, turns every model problem into a
// warning, and runs redact_text, which collects candidate spans from the word
// list, the models (or the built-in heuristic baseline) and the pattern rules,
// resolves overlaps, replaces the kept spans by placeholder tokens such as
// "〔企01〕" and reports mappings, segments, statistics and secrecy marks.
//
// Neither function fails: model problems come back as warnings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model_records.h"
#include "model/requests.h"
#include "model/results.h"
#include "model/rules.h"
#include "redactor/model_session.h"
#include "redactor/rules.h"
#include "redactor/span.h"

namespace tr::redactor {

// One model that takes part in a batch: a copy of its list entry and a shared
// handle of its engine. Dropping it never unloads the model (the registry
// keeps its own handle).
struct LoadedModelEngine {
  model::ModelEntry entry;
  std::shared_ptr<NerEngine> engine;
};

// The placeholder token: bracket, category prefix, counter written with at
// least two digits ("{:02}"), bracket. hex: 〔 〕, lenticular: 【 】.
std::string make_placeholder_token(model::PlaceholderStyle style, model::EntityCategory category,
                                   uint64_t number);
// The one-character prefix of a category ("企" for org ... "域" for domain).
std::string_view category_prefix(model::EntityCategory category);

// How many threads a batch uses for its documents' detection and results
// and for writing its answer (tr::set_parallel_threads); 0 (the default)
// means one per processor core. Every count gives the same results byte for
// byte.
void set_redaction_threads(size_t n);
// Batches holding fewer bytes of text than this (256 KiB by default) number
// their shared mapping's tokens on one thread; larger ones on every core.
// Both give the same tokens.
void set_parallel_numbering_min_bytes(size_t n);

// Redacts every document of a batch. `model_warnings` holds the warnings of
// model set-up and is taken over; inference warnings are appended to it.
// `session_mappings` are the tokens the session already gave out, read as
// SessionTable reads them: an original among them keeps its token's number
// (same text, same category), and new originals take numbers that no entry
// of their category holds (SessionTable::new_number), so no token of the
// session changes meaning. Empty: numbering starts at 01.
model::RedactBatchResult redact_text(const std::vector<model::DocInput>& documents,
                                     const std::vector<std::string>& whitelist,
                                     const std::vector<model::DictGroup>& groups,
                                     const model::RuleConfig& rules, bool offline_models_on,
                                     bool heuristic_flag, const std::vector<LoadedModelEngine>& engines,
                                     std::vector<std::string> model_warnings,
                                     const std::vector<model::MappingEntry>& session_mappings = {});

// The batch driver. Models are set up only when `offline_models_on` and
// rules.org_person are both true; `enabled_model_ids` are trimmed and each
// counts once. The baseline "corvane" needs no session; an enabled model that
// is not ready or fails to load is left out with a warning and the baseline
// stands in for it. `session_mappings` seed the token allocation (redact_text).
model::RedactBatchResult run_redact_batch(const std::vector<model::DocInput>& documents,
                                          const std::vector<std::string>& whitelist,
                                          const std::vector<model::DictGroup>& groups,
                                          const model::RuleConfig& rules, bool offline_models_on,
                                          const std::vector<std::string>& enabled_model_ids,
                                          const std::filesystem::path& models_dir, const ProviderPlan& plan,
                                          SessionRegistry& registry,
                                          const std::vector<model::MappingEntry>& session_mappings = {});

}  // namespace tr::redactor
