/*
 * Runs the tokenizer against recorded encodings, then against input it must refuse, then against a
 * tiny vocabulary whose ids and offsets can be worked out by hand. Loading and encoding both
 * return a Result, so ok() is asserted before the value or the error is read. The recorded cases
 * come from the test data folder, while the JSON of the later tests stands inline.
 */
#include "redactor/tokenizer.h"

#include <gtest/gtest.h>

#include <map>

#include "model/json.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

// The build has to define TR_TESTDATA_DIR, or this does not compile.
const std::filesystem::path kDir = std::filesystem::path(TR_TESTDATA_DIR) / "tokenizer";

std::vector<uint32_t> numbers(const model::Value& list) {
  std::vector<uint32_t> out;
  for (const model::Value& v : list.as_array()) out.push_back(static_cast<uint32_t>(v.as_uint()));
  return out;
}

// Every encoding of golden.json (made once with the reference tokenizer
// library, see make_golden.js) is reproduced exactly: ids, type ids, masks,
// special flags and byte offsets through normalisation.
TEST(TokenizerTest, MatchesReferenceEncodings) {
  Result<model::Value> golden = model::Value::parse(testing::read_test_file(kDir / "golden.json"));
  ASSERT_TRUE(golden.ok()) << golden.error();
  // Loaded tokenizers are kept by file name, so cases that name the same file load it once.
  std::map<std::string, Tokenizer> tokenizers;
  for (const model::Value& c : golden->as_array()) {
    const std::string& file = c.find("tokenizer")->as_string();
    const std::string& text = c.find("text")->as_string();
    SCOPED_TRACE(file + " / case " + std::to_string(text.size()) + " bytes");
    if (!tokenizers.count(file)) {
      Result<Tokenizer> t = Tokenizer::from_file(kDir / file);
      ASSERT_TRUE(t.ok()) << t.error();
      tokenizers.emplace(file, std::move(*t));
    }
    Result<Encoding> e = tokenizers.at(file).encode(text);
    ASSERT_TRUE(e.ok()) << e.error();
    // These are EXPECT checks, so one wrong list does not hide the state of the others for the
    // same text.
    EXPECT_EQ(e->ids, numbers(*c.find("ids")));
    EXPECT_EQ(e->type_ids, numbers(*c.find("type_ids")));
    EXPECT_EQ(e->attention_mask, numbers(*c.find("attention_mask")));
    // The flags are converted to uint32_t so that they compare directly with the result of
    // numbers().
    std::vector<uint32_t> special(e->special.begin(), e->special.end());
    EXPECT_EQ(special, numbers(*c.find("special")));
    std::vector<std::pair<size_t, size_t>> offsets;
    for (const model::Value& o : c.find("offsets")->as_array()) {
      offsets.emplace_back(o.as_array()[0].as_uint(), o.as_array()[1].as_uint());
    }
    EXPECT_EQ(e->offsets, offsets);
  }
  // Guards against golden data that lost its cases: with an empty list the loop above would pass
  // without checking anything.
  EXPECT_EQ(tokenizers.size(), 3u);
}

// Files of another tokenizer family, or with parts this reader does not know,
// are refused with a text that names what is unsupported.
TEST(TokenizerTest, RefusesWhatItCannotRun) {
  // A small valid vocabulary, spliced into the cases whose error lies elsewhere, so that a missing
  // vocab is not what gets reported.
  const std::string vocab = R"("vocab": {"[UNK]": 0, "a": 1})";
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})", "不支持的分词模型：BPE（仅支持 WordPiece）"},
      {R"({"model": {"type": "Unigram", "vocab": []}})", "不支持的分词模型：Unigram（仅支持 WordPiece）"},
      {R"({"normalizer": null})", "缺少分词模型 model"},
      {R"({"model": {"type": "WordPiece"}})", "WordPiece 分词模型缺少 vocab 词表"},
      {R"({"model": {"type": "WordPiece", "unk_token": "<unk>", )" + vocab + "}}", "未知词元 <unk> 不在词表中"},
      {R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": -1}}})", "词表项 \"[UNK]\" 的编号 不是合法的编号"},
      {R"({"normalizer": {"type": "Precompiled"}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "不支持的文本规范化器：Precompiled"},
      {R"({"pre_tokenizer": {"type": "ByteLevel"}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "不支持的预分词器：ByteLevel"},
      {R"({"post_processor": {"type": "ByteLevel"}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "不支持的后处理器：ByteLevel"},
      {R"({"post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[CLS]"}}]},
           "model": {"type": "WordPiece", )" + vocab + "}}",
       "模板中的特殊词元 [CLS] 未定义"},
      {"[1, 2", "JSON 格式无效："},
      {R"({"padding": {"strategy": {"Fixed": 65537}}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "padding 的固定长度 65537 超出上限 65536"},
      {R"({"padding": {"pad_to_multiple_of": 18446744073709551615}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "padding 的 pad_to_multiple_of 18446744073709551615 超出上限 65536"},
      {R"({"truncation": {"max_length": 1099511627776}, "model": {"type": "WordPiece", )" + vocab + "}}",
       "truncation 的 max_length 1099511627776 超出上限 65536"},
  };
  // The size limits are tried one past the bound (65537) and far beyond it. The max_length of 2^40
  // would become 0 if it were cut to 32 bits before the check, and would then slip under the
  // bound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Result<Tokenizer> t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t.ok());
    // Only the start of the error is compared, so the JSON case need not fix the parser's detail
    // after the colon. An error shorter than the expected text still fails.
    EXPECT_EQ(t.error().substr(0, c.error.size()), c.error);
  }
  Result<Tokenizer> missing = Tokenizer::from_file(kDir / "absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("无法读取文件："), std::string::npos);
}

// Without a type field a file is still read as WordPiece when it has
// WordPiece's own fields; a word longer than the limit becomes one unknown
// token over the whole word.
TEST(TokenizerTest, UntypedWordPieceAndLongWords) {
  // No unk_token is given, so the id 0 expected below also shows that [UNK] is the default. There
  // is no post-processor either, so no special tokens surround the ids.
  Result<Tokenizer> t = Tokenizer::from_json(
      R"({"model": {"continuing_subword_prefix": "##", "max_input_chars_per_word": 3,
                    "vocab": {"[UNK]": 0, "a": 1, "##a": 2}},
          "pre_tokenizer": {"type": "WhitespaceSplit"}})");
  ASSERT_TRUE(t.ok()) << t.error();
  Result<Encoding> e = t->encode("aaa aaaa");
  ASSERT_TRUE(e.ok());
  // "aaa" has exactly the three characters allowed and splits into "a", "##a", "##a", which gives
  // 1, 2, 2. "aaaa" has four and becomes the single id 0 instead of 1, 2, 2, 2.
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{1, 2, 2, 0}));
  // The first word takes bytes 0 to 3 and the space is byte 3, so the unknown token spans bytes 4
  // to 8.
  EXPECT_EQ(e->offsets.back(), (std::pair<size_t, size_t>{4, 8}));
}

}  // namespace
}  // namespace tr::redactor
