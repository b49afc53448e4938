#include "redactor/ner_decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tr::redactor {
namespace {

using model::EntityCategory;

std::string windows_of(const std::string& text, InferenceParams params) {
  std::string out;
  // Report windows as character ranges; the texts here are ASCII.
  for (const TextWindow& w : split_windows(text, params)) {
    out += "[" + std::to_string(w.byte_start) + "," + std::to_string(w.byte_start + w.text.size()) + ")";
  }
  return out;
}

std::string with_line_feed(size_t n, size_t at) {
  std::string s(n, 'x');
  s[at] = '\n';
  return s;
}

TEST(NerWindowsTest, WindowsOverlapAndSnapToLineFeeds) {
  const InferenceParams p;  // 380 / 60
  InferenceParams small;
  small.window_chars = 10;
  small.overlap_chars = 3;
  InferenceParams wide_overlap;
  wide_overlap.window_chars = 20;
  wide_overlap.overlap_chars = 50;
  const struct {
    std::string text;
    InferenceParams params;
    std::string windows;
  } cases[] = {
      {"", p, ""},
      {std::string(380, 'x'), p, "[0,380)"},
      {std::string(381, 'x'), p, "[0,380)[320,381)"},
      {with_line_feed(1000, 300), p, "[0,301)[241,621)[561,941)[881,1000)"},
      {with_line_feed(1000, 200), p, "[0,380)[320,700)[640,1000)"},
      // A line feed before three quarters of the window never ends it.
      {with_line_feed(1000, 284), p, "[0,380)[320,700)[640,1000)"},
      // Windows under 16 characters never snap.
      {"xxxxxxxx\nxxxxxxxxxxxx", small, "[0,10)[7,17)[14,21)"},
      // An overlap not smaller than the window is cut to window - 1.
      {std::string(25, 'x'), wide_overlap, "[0,20)[1,21)[2,22)[3,23)[4,24)[5,25)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " chars, window " + std::to_string(c.params.window_chars));
    EXPECT_EQ(windows_of(c.text, c.params), c.windows);
  }
  // Characters, not bytes: 381 three-byte characters.
  std::string cjk;
  for (int i = 0; i < 381; ++i) cjk += "国";
  std::vector<TextWindow> w = split_windows(cjk, p);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].text.size(), 380u * 3);
  EXPECT_EQ(w[1].byte_start, 320u * 3);
}

TEST(NerLabelTest, LabelsAndTypes) {
  using Role = LabelReading::Role;
  const struct {
    const char* label;
    Role role;
    EntityCategory category;
  } cases[] = {
      {"B-PER", Role::kBegin, EntityCategory::kPerson},   {"I-ORG", Role::kInside, EntityCategory::kOrg},
      {"E-LOC", Role::kEnd, EntityCategory::kAddress},    {"S-ORG", Role::kSingle, EntityCategory::kOrg},
      {"U-ORG", Role::kSingle, EntityCategory::kOrg},     {"b-per", Role::kBegin, EntityCategory::kPerson},
      {"B_PER", Role::kBegin, EntityCategory::kPerson},   {" I-company ", Role::kInside, EntityCategory::kOrg},
      {"PERSON", Role::kSingle, EntityCategory::kPerson}, {"B-GPE", Role::kBegin, EntityCategory::kAddress},
      {"B-product", Role::kBegin, EntityCategory::kProject},
      {"O", Role::kOutside, EntityCategory::kPerson},     {"o", Role::kOutside, EntityCategory::kPerson},
      {"-", Role::kOutside, EntityCategory::kPerson},     {"", Role::kOutside, EntityCategory::kPerson},
      {"X-PER", Role::kOutside, EntityCategory::kPerson}, {"BI-PER", Role::kOutside, EntityCategory::kPerson},
      {"B-MISC", Role::kOutside, EntityCategory::kPerson}, {"MISC", Role::kOutside, EntityCategory::kPerson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LabelReading r = read_label(c.label);
    EXPECT_EQ(r.role, c.role);
    if (c.role != Role::kOutside) {
      EXPECT_EQ(r.category, c.category);
    }
  }
}

// Decodes one window whose tokens are the characters of `doc` (one byte
// each), token t labelled labels[t] with probability near 1, or with the
// scores given in `rows` when that row is not empty.
class DecodeTest : public ::testing::Test {
 protected:
  static constexpr const char* kLabels[] = {"O", "B-PER", "I-PER", "B-ORG", "I-ORG", "E-LOC", "S-PER", "S-ORG"};

  std::string decode(const std::string& doc, const std::vector<int>& labels, float min_probability = 0.55f,
                     std::vector<std::vector<float>> rows = {}, std::vector<uint8_t> special = {}) {
    Encoding enc;
    std::vector<float> logits;
    const size_t n = std::size(kLabels);
    for (size_t t = 0; t < labels.size(); ++t) {
      enc.ids.push_back(0);
      enc.offsets.emplace_back(t, t + 1);
      enc.special.push_back(t < special.size() ? special[t] : 0);
      std::vector<float> row(n, 0.0f);
      if (t < rows.size() && !rows[t].empty()) {
        row = rows[t];
      } else {
        row[static_cast<size_t>(labels[t])] = 12.0f;
      }
      logits.insert(logits.end(), row.begin(), row.end());
    }
    LabelReadings readings;
    for (size_t i = 0; i < n; ++i) readings[i] = read_label(kLabels[i]);
    std::vector<EntitySpan> spans;
    decode_window(doc, TextWindow{0, doc}, enc, logits, labels.size(), n, readings, min_probability, whitelist_,
                  &spans);
    std::string out;
    for (const EntitySpan& s : spans) {
      out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" +
             std::string(model::entity_category_name(s.category)) + "x" + std::to_string(s.token_count) + " ";
    }
    return out;
  }
  TextSet whitelist_;
};

TEST_F(DecodeTest, BioesSequences) {
  enum { O, BP, IP, BO, IO, EL, SP, SO };
  const struct {
    std::vector<int> labels;
    std::string spans;
  } cases[] = {
      {{BP, IP, IP}, "[0,3)personx3 "},
      {{BP, IO, IO}, "[1,3)orgx2 "},  // the lone person letter is dropped, the org starts anew
      {{IP, IP, O, BO}, "[0,2)personx2 [3,4)orgx1 "},  // a one-character org is reported
      {{O, EL, O}, "[1,2)addressx1 "},
      {{BO, IO, SO, SO}, "[0,2)orgx2 [2,3)orgx1 [3,4)orgx1 "},
      {{BP, SP, IP}, ""},  // single persons of one character are dropped
      {{BO, EL}, "[0,1)orgx1 [1,2)addressx1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spans);
    EXPECT_EQ(decode("abcd", c.labels), c.spans);
  }
}

TEST_F(DecodeTest, ThresholdSpecialTokensAndWhitelist) {
  // Probability of label 1 in a row [0, 1, 0, ...]: exactly what the decoder computes.
  std::vector<float> row(std::size(kLabels), 0.0f);
  row[1] = 1.0f;
  double sum = 0;
  for (float x : row) sum += std::exp(static_cast<double>(x - 1.0f));
  const float p = static_cast<float>(1.0 / sum);
  std::vector<float> inside(std::size(kLabels), 0.0f);
  inside[2] = 1.0f;
  EXPECT_EQ(decode("ab", {1, 2}, p, {row, inside}), "[0,2)personx2 ");
  EXPECT_EQ(decode("ab", {1, 2}, std::nextafter(p, 1.0f), {row, inside}), "");
  // A special token or a row without a finite score ends the entity.
  EXPECT_EQ(decode("abc", {1, 2, 2}, 0.55f, {}, {0, 1, 0}), "");
  const float nan = std::nanf("");
  EXPECT_EQ(decode("abc", {1, 2, 2}, 0.55f, {{}, std::vector<float>(std::size(kLabels), nan)}), "");
  whitelist_.insert("ab");
  EXPECT_EQ(decode("abc", {1, 2, 0}), "");
}

TEST(NerMergeTest, LongerThenHigherScoreWins) {
  const std::string doc = "abcdefghij";
  auto span = [&](size_t s, size_t e, float score, EntityCategory c = EntityCategory::kOrg) {
    return EntitySpan{std::string_view(doc).substr(s, e - s), s, e, 1, score, c};
  };
  std::vector<RedactSpan> merged = merge_entity_spans({
      span(0, 3, 0.9f), span(1, 5, 0.6f),  // the longer one wins
      span(6, 8, 0.7f), span(7, 9, 0.8f),  // same length: the higher score wins
      span(5, 6, 0.5f),                    // touching spans both stay
  });
  std::string out;
  for (const RedactSpan& s : merged) {
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" + std::to_string(*s.confidence).substr(0, 3) + " ";
    EXPECT_EQ(s.source, model::MatchSource::kModel);
  }
  EXPECT_EQ(out, "[1,5)0.6 [5,6)0.5 [7,9)0.8 ");
}

}  // namespace
}  // namespace tr::redactor
