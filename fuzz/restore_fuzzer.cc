// Restores arbitrary text against a small mapping. Never crashes; on UTF-8
// input every piece it hands back is cut on character boundaries, the pieces
// read in order give the output, and reading each restored piece as its token
// gives back the input when no tolerant hit is restored. The mapping is also
// re-applied to the input, whose replacements must keep the text valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "model/results.h"
#include "model/rules.h"
#include "redactor/term_matcher.h"
#include "restore/apply_mapping.h"
#include "restore/restore.h"

namespace {

using tr::model::EntityCategory;
using tr::model::MappingEntry;
using tr::model::MatchSource;

void check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<MappingEntry>& mappings() {
  static const std::vector<MappingEntry> list = {
      {"〔企01〕", "华北某公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt},
      {"【企01】", "B", EntityCategory::kOrg, MatchSource::kDict, std::nullopt},
      {"〔人02〕", "", EntityCategory::kPerson, MatchSource::kModel, 0.9f},
      {"", "空", EntityCategory::kTerm, MatchSource::kDict, std::nullopt},
      {"( 号 123 )", "13800138000", EntityCategory::kPhone, MatchSource::kRegex, std::nullopt},
      {"〔金01〕", "100", EntityCategory::kAmount, MatchSource::kRegex, std::nullopt},
      {"〔网01〕", "10.1.2.3", EntityCategory::kIp, MatchSource::kRegex, std::nullopt},
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool confirmed = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool utf8 = tr::is_valid_utf8(text);

  const tr::model::DocRestoreResult r = tr::restore::restore_text("doc", text, mappings(), confirmed);
  check(r.doc_id == "doc");
  std::string read_back, as_tokens;
  uint64_t restored = 0, fuzzy = 0;
  for (const auto& seg : r.segments) {
    if (const auto* p = std::get_if<tr::model::PlainSegment>(&seg)) {
      check(!p->text.empty());
      check(!utf8 || tr::is_valid_utf8(p->text));
      read_back += p->text;
      as_tokens += p->text;
    } else if (const auto* s = std::get_if<tr::model::RestoredSegment>(&seg)) {
      read_back += s->orig;
      as_tokens += s->token;
      ++restored;
    } else {
      const auto& f = std::get<tr::model::FuzzySegment>(seg);
      check(!confirmed);
      check(!utf8 || tr::is_valid_utf8(f.raw));
      read_back += f.raw;
      as_tokens += f.raw;
      ++fuzzy;
    }
  }
  check(read_back == r.restored_text);
  check(restored == r.exact_count && fuzzy == r.fuzzy_count);
  check(!utf8 || tr::is_valid_utf8(r.restored_text));
  if (!confirmed) check(as_tokens == text);
  check(tr::restore::restore_text_closure("doc", mappings(), confirmed)(text) == r.restored_text);

  if (utf8) {
    const tr::model::RuleConfig rules;
    const tr::redactor::TextSet whitelist = {"B"};
    const std::string applied = tr::restore::apply_mapping_to_text(text, mappings(), rules, whitelist);
    check(tr::is_valid_utf8(applied));
  }
  return 0;
}
