/*
 * Runs texts and mapping lists through restore_text, restore_text_closure and tolerant_token_key
 * and compares the outcome as text, as counts and as a compact rendering of the segments. The main
 * table restores its rows twice, once for the full result and once through the closure, so both
 * paths must agree on the text. A mark spelled like the entry in force is replaced at once; a
 * rewritten one stays as it was and counts as fuzzy until the caller passes confirmed = true. Text
 * that is no mark has to come back byte for byte.
 */
#include "restore/restore.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tr::restore {
namespace {

using model::EntityCategory;
using model::MappingEntry;
using model::MatchSource;

// Entries get the same category and source whatever the token says, even 〔人01〕 further down, so
// the cases vary only in token and original.
MappingEntry entry(const char* token, const char* orig) {
  return {token, orig, EntityCategory::kOrg, MatchSource::kDict, std::nullopt};
}

// Segments as compact text: P(plain) R(token=orig) F(raw~token=orig).
std::string describe(const model::DocRestoreResult& r) {
  std::string out;
  for (const auto& seg : r.segments) {
    // Tied to `out` and not to an index, so a result without segments renders as "", which the
    // empty-text row expects.
    if (!out.empty()) out += " ";
    if (const auto* p = std::get_if<model::PlainSegment>(&seg)) {
      out += "P(" + p->text + ")";
    } else if (const auto* s = std::get_if<model::RestoredSegment>(&seg)) {
      out += "R(" + s->token + "=" + s->orig + ")";
    } else {
      // std::get throws when the variant holds something else, so a further kind of segment would
      // fail the test here instead of being shown as fuzzy.
      const auto& f = std::get<model::FuzzySegment>(seg);
      out += "F(" + f.raw + "~" + f.expected_token + "=" + f.orig + ")";
    }
  }
  return out;
}

// Reading the segments back must give the output text.
std::string reassemble(const model::DocRestoreResult& r) {
  std::string out;
  for (const auto& seg : r.segments) {
    // A fuzzy segment gives its raw text, not its original, because it was held back: "由（企 01）负责"
    // has to return with its space and round brackets.
    if (const auto* p = std::get_if<model::PlainSegment>(&seg)) out += p->text;
    else if (const auto* s = std::get_if<model::RestoredSegment>(&seg)) out += s->orig;
    else out += std::get<model::FuzzySegment>(seg).raw;
  }
  return out;
}

TEST(RestoreTest, Cases) {
  const std::vector<MappingEntry> company = {entry("〔企01〕", "华北某公司")};
  const std::vector<MappingEntry> twelve = {entry("〔企12〕", "十二")};
  // Both tokens reduce to the key 企01, so a tolerant match has two originals to choose from.
  const std::vector<MappingEntry> shared_key = {entry("〔企01〕", "A"), entry("【企01】", "B")};
  // 〔企01〕 comes twice, and B is also the original of 〔企02〕: passing over the second entry must not
  // take the third with it.
  const std::vector<MappingEntry> repeated = {entry("〔企01〕", "A"), entry("〔企01〕", "B"), entry("〔企02〕", "B")};
  // The tokens differ only in a leading zero. The row that uses this list expects 〔企01〕 to be held
  // as a rewriting of 〔企001〕, although an entry is spelled just like it.
  const std::vector<MappingEntry> zeros = {entry("〔企001〕", "A"), entry("〔企01〕", "B")};
  const std::vector<MappingEntry> none;
  struct Case {
    const char* name;
    const std::vector<MappingEntry>* mappings;
    const char* text;
    bool confirmed;
    const char* want_text;
    const char* want_segments;
    // Replaced and held-back marks. A confirmed tolerant match counts as exact, and an unknown
    // token counts in neither.
    uint64_t exact, fuzzy;
  };
  // Two rows traced: in 〔〔企01〕〕 the inner mark is the exact token and the outer brackets remain
  // plain text, so the result is 〔华北某公司〕 with counts 1 and 0. 〔企99〕 has the shape of a mark and so
  // becomes a segment of its own, but no entry knows it, and it stays plain with counts 0 and 0.
  const Case cases[] = {
      {"empty text", &company, "", false, "", "", 0, 0},
      {"no token", &company, "普通文字", false, "普通文字", "P(普通文字)", 0, 0},
      {"exact", &company, "由〔企01〕负责", false, "由华北某公司负责", "P(由) R(〔企01〕=华北某公司) P(负责)", 1, 0},
      {"tolerant held back", &company, "由（企 01）负责", false, "由（企 01）负责",
       "P(由) F(（企 01）~〔企01〕=华北某公司) P(负责)", 0, 1},
      {"tolerant confirmed", &company, "由（企 01）负责", true, "由华北某公司负责",
       "P(由) R(〔企01〕=华北某公司) P(负责)", 1, 0},
      {"other brackets are tolerant only", &company, "【企01】", false, "【企01】",
       "F(【企01】~〔企01〕=华北某公司)", 0, 1},
      {"unknown token", &company, "见〔企99〕。", false, "见〔企99〕。", "P(见) P(〔企99〕) P(。)", 0, 0},
      {"mixed brackets", &company, "(企01】", true, "华北某公司", "R(〔企01〕=华北某公司)", 1, 0},
      {"doubled brackets", &company, "〔〔企01〕〕", false, "〔华北某公司〕", "P(〔) R(〔企01〕=华北某公司) P(〕)", 1, 0},
      {"extra digit", &company, "〔企001〕", true, "华北某公司", "R(〔企01〕=华北某公司)", 1, 0},
      {"full-width digits", &twelve, "〔企１２〕", true, "十二", "R(〔企12〕=十二)", 1, 0},
      // Leftovers of a known token, rewritten past the tolerant pattern, are
      // held for review, never passed as plain text.
      {"one digit", &company, "由〔企1〕负责", false, "由〔企1〕负责", "P(由) F(〔企1〕~〔企01〕=华北某公司) P(负责)", 0,
       1},
      {"full-width digits held", &company, "〔企０１〕", false, "〔企０１〕", "F(〔企０１〕~〔企01〕=华北某公司)", 0, 1},
      {"full-width brackets", &company, "见［企01］。", false, "见［企01］。", "P(见) F(［企01］~〔企01〕=华北某公司) P(。)",
       0, 1},
      {"zero-width inside", &company, "〔\u200B企0\u200D1〕", false, "〔\u200B企0\u200D1〕",
       "F(〔\u200B企0\u200D1〕~〔企01〕=华北某公司)", 0, 1},
      {"leftover confirmed", &company, "［企1］与〔企01〕", true, "华北某公司与华北某公司",
       "R(〔企01〕=华北某公司) P(与) R(〔企01〕=华北某公司)", 2, 0},
      {"leftover of no known token", &company, "［企2］〔企3〕", false, "［企2］〔企3〕", "P(［企2］〔企3〕)", 0, 0},
      {"leftover inside an unknown mark", &company, "《注［企1］》", false, "《注［企1］》",
       "P(《注) F(［企1］~〔企01〕=华北某公司) P(》)", 0, 1},
      {"latin body is no mark", &company, "x〔AB01〕y", false, "x〔AB01〕y", "P(x〔AB01〕y)", 0, 0},
      {"ideographic space inside", &company, "〔\u3000企\u300001 〕", false, "〔\u3000企\u300001 〕",
       "F(〔\u3000企\u300001 〕~〔企01〕=华北某公司)", 0, 1},
      // The table is read as the engine reads it: the first entry of a
      // token holds, whatever its brackets and leading zeros.
      {"first entry owns shared key", &shared_key, "〔企01〕【企01】（企01）", false, "A【企01】（企01）",
       "R(〔企01〕=A) F(【企01】~〔企01〕=A) F(（企01）~〔企01〕=A)", 1, 2},
      {"first entry owns a repeated token", &repeated, "〔企01〕与〔企02〕", false, "A与B", "R(〔企01〕=A) P(与) R(〔企02〕=B)",
       2, 0},
      {"first entry owns a token with leading zeros", &zeros, "〔企001〕与〔企01〕", false, "A与〔企01〕",
       "R(〔企001〕=A) P(与) F(〔企01〕~〔企001〕=A)", 1, 1},
      {"empty mapping", &none, "a〔企01〕b", true, "a〔企01〕b", "P(a) P(〔企01〕) P(b)", 0, 0},
      {"adjacent tokens", &company, "〔企01〕〔企01〕", false, "华北某公司华北某公司",
       "R(〔企01〕=华北某公司) R(〔企01〕=华北某公司)", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = restore_text("doc-1", c.text, *c.mappings, c.confirmed);
    EXPECT_EQ(r.doc_id, "doc-1");
    EXPECT_EQ(r.restored_text, c.want_text);
    EXPECT_EQ(describe(r), c.want_segments);
    EXPECT_EQ(r.exact_count, c.exact);
    EXPECT_EQ(r.fuzzy_count, c.fuzzy);
    // Does not rest on the expected strings of the row: a segment that is lost, doubled or out of
    // order shows up against the result's own text.
    EXPECT_EQ(reassemble(r), r.restored_text);
    const std::string doc = "doc-1";
    EXPECT_EQ(restore_text_closure(doc, *c.mappings, c.confirmed)(c.text), c.want_text);
  }
}

// The key is what remains without the outer brackets and the spaces. "（[企 0 1]）" loses two layers
// of different brackets and its inner spaces and gives 企01; a token without brackets is its own
// key, and brackets around nothing give an empty one.
TEST(RestoreTest, TolerantKeys) {
  const struct {
    const char* token;
    const char* key;
  } cases[] = {
      {"〔企01〕", "企01"}, {"【企01】", "企01"}, {"( 企01 )", "企01"},
      {"（[企 0 1]）", "企01"}, {"企01", "企01"}, {"", ""}, {"〔〕", ""},
      {"〔企〕01〕", "企〕01"},  // inner brackets stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(tolerant_token_key(c.token), c.key);
  }
}

TEST(RestoreTest, ClosureReturnsOnlyTheRestoredText) {
  const std::string doc = "d";
  const std::vector<MappingEntry> mappings = {entry("〔人01〕", "张三")};
  auto held = restore_text_closure(doc, mappings, false);
  auto confirmed = restore_text_closure(doc, mappings, true);
  // 【人01】 differs from the token only in its brackets, so the unconfirmed closure leaves it while
  // the confirmed one turns it into 张三.
  EXPECT_EQ(held("〔人01〕和【人01】"), "张三和【人01】");
  EXPECT_EQ(confirmed("〔人01〕和【人01】"), "张三和张三");
  // The closure has already been used once; nothing of that call may show up for an empty text.
  EXPECT_EQ(held(""), "");
}

TEST(RestoreTest, ClosureCountsWhatItHoldsBack) {
  const std::string doc = "d";
  const std::vector<MappingEntry> mappings = {entry("〔人01〕", "张三")};
  uint64_t held = 0;
  // The closure writes through this pointer in later calls, so the counter has to outlive it.
  auto transform = restore_text_closure(doc, mappings, false, &held);
  EXPECT_EQ(transform("〔人01〕"), "张三");
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(transform("［人1］和【人01】"), "［人1］和【人01】");
  // The exact mark of the first call added nothing; ［人1］ and 【人01】 add one each.
  EXPECT_EQ(held, 2u);
}

TEST(RestoreTest, InvalidUtf8AroundMarksIsKeptByteForByte) {
  const std::vector<MappingEntry> mappings = {entry("〔企01〕", "X")};
  // 0xFF and 0xFE cannot occur in UTF-8, and 0xE4 0xB8 is a three-byte character cut after two
  // bytes. Neither may be dropped, replaced or allowed to swallow the mark beside it.
  const std::string text = std::string("\xff\xfe") + "〔企01〕" + "\xe4\xb8";
  auto r = restore_text("d", text, mappings, false);
  EXPECT_EQ(r.restored_text, std::string("\xff\xfe") + "X" + "\xe4\xb8");
}

}  // namespace
}  // namespace tr::restore
