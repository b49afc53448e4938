// A reader for "tokenizer.json" files of the WordPiece family, the tokenizers
// of the named-entity models, and the encoder they describe.
//
// Supported parts of the file (anything else is refused with an error naming
// it, so a model with another tokenizer fails to load instead of running on
// wrong token ids):
//  - model: WordPiece (vocab, unk_token, continuing_subword_prefix,
//    max_input_chars_per_word);
//  - normalizer: none, BertNormalizer, Lowercase, NFD, NFC, NFKD, NFKC,
//    StripAccents, Strip, or a Sequence of these;
//  - pre_tokenizer: none, BertPreTokenizer, Whitespace, WhitespaceSplit, or a
//    Sequence of these;
//  - post_processor: none, TemplateProcessing, BertProcessing,
//    RobertaProcessing (single sequences only);
//  - added_tokens, truncation and padding as the file sets them.
//
// Offsets are byte offsets into the encoded text, carried through
// normalisation: a token stands for the original bytes its normalised
// characters came from. Special and padding tokens have empty offsets.
//
// A Tokenizer is immutable after loading; encode() may be called from several
// threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::redactor {

struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
  std::vector<uint32_t> attention_mask;
  std::vector<uint8_t> special;  // 1 for tokens added by the template and for padding
  std::vector<std::pair<size_t, size_t>> offsets;  // [begin, end) bytes of the encoded text

  size_t size() const { return ids.size(); }
};

// Bounds of what a tokenizer file may ask for. Real models pad and truncate
// to a few hundred or thousand tokens and hold vocabularies of up to a few
// hundred thousand entries (their files are a few megabytes); anything past
// these bounds is refused at load instead of allocated at each encoding.
struct TokenizerLimits {
  uint64_t max_file_bytes = uint64_t{64} << 20;  // tokenizer.json
  uint64_t max_sequence_tokens = 65536;          // padding length, pad_to_multiple_of, truncation max_length
  uint64_t max_vocabulary = 1000000;             // vocabulary entries and added tokens
};
inline constexpr TokenizerLimits kTokenizerLimits{};

class Tokenizer {
 public:
  // Errors are short texts naming what is wrong ("不支持的分词模型：BPE").
  static Result<Tokenizer> from_json(std::string_view json);
  static Result<Tokenizer> from_file(const std::filesystem::path& path);

  // Encodes one sequence with the template's special tokens added, then
  // truncates and pads as the file says. `text` must be valid UTF-8 (invalid
  // bytes are read as U+FFFD).
  Result<Encoding> encode(std::string_view text) const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tr::redactor
