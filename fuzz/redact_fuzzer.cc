// The whole redaction pipeline on arbitrary text: pattern rules (with their
// hand-written fast paths), the word-list matcher, the heuristic baseline,
// overlap resolution and token assignment. The first byte picks the rule
// switches. Checks: the segments read back to the document, the redacted text
// is the segments joined, and restoring the redacted text with the mapping
// gives back the document when it holds nothing that looks like a token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "model/requests.h"
#include "model/results.h"
#include "model/rules.h"
#include "redactor/engine.h"
#include "restore/restore.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<tr::model::DictGroup>& groups() {
  using tr::model::EntityCategory;
  static const std::vector<tr::model::DictGroup> list = {
      {"甲公司", {"甲司"}, EntityCategory::kOrg, false},
      {"张三", {}, EntityCategory::kPerson, false},
      {"ab", {"abc"}, EntityCategory::kTerm, false},
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!tr::is_valid_utf8(text)) return 0;  // documents arrive as JSON text
  const uint8_t flags = data[0];
  tr::model::RuleConfig rules;
  rules.org_person = flags & 1;
  rules.contact = flags & 2;
  rules.amount = flags & 4;
  rules.tech = flags & 8;
  rules.shared_mapping = flags & 16;
  rules.placeholder_style = (flags & 32) ? tr::model::PlaceholderStyle::kLenticular : tr::model::PlaceholderStyle::kHex;
  rules.keep_amount_unit = flags & 64;

  std::vector<tr::model::DocInput> docs = {{"1", "a.txt", text}};
  std::vector<std::string> whitelist = {"甲司"};
  tr::model::RedactBatchResult result =
      tr::redactor::redact_text(docs, whitelist, groups(), rules, /*offline_models_on=*/true,
                                /*heuristic_flag=*/(flags & 128) != 0, {}, {});
  check(result.results.size() == 1);
  const auto& doc = result.results[0];
  check(tr::is_valid_utf8(doc.redacted_text));

  std::string original, redacted;
  for (const auto& seg : doc.segments) {
    if (const auto* p = std::get_if<tr::model::PlainSegment>(&seg)) {
      original += p->text;
      redacted += p->text;
    } else {
      const auto& t = std::get<tr::model::TokenSegment>(seg);
      check(!t.orig.empty());
      original += t.orig;
      redacted += t.token;
    }
  }
  check(original == text);
  check(redacted == doc.redacted_text);

  bool token_like = false;
  for (std::string_view open : tr::restore::token_opening_brackets()) token_like |= text.find(open) != std::string::npos;
  if (!token_like) {
    tr::model::DocRestoreResult back = tr::restore::restore_text("1", doc.redacted_text, doc.mappings, true);
    check(back.restored_text == text);
  }
  return 0;
}
