/*
 * Turns a text into the ids, type ids, masks and byte offsets that a WordPiece model takes, as
 * configured by a tokenizer.json document. from_json() reads each section into an Impl and refuses
 * kinds it does not implement; from then on the Impl is only read. encode() cuts the text at added
 * tokens, sends the stretches between them through encode_words() (normalise, split, WordPiece),
 * then truncates, applies the template and pads. Each character travels with the range of original
 * bytes it came from, so offsets refer to the text given to encode() whatever normalisation did to
 * it.
 */
#include "redactor/tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/os_error.h"
#include "base/utf8.h"
#include "model/json.h"

namespace tr::redactor {

using model::Value;

namespace {

// One normalised character and the original bytes it came from.
struct NChar {
  char32_t cp;
  // Half-open byte range in the text given to encode(). Several characters may share one range,
  // for instance when one character was decomposed into two.
  uint32_t begin;
  uint32_t end;
};
using NText = std::vector<NChar>;

// The configured normalisers are flattened into a list of these steps, and each step works on the
// result of the one before, so their order matters.
enum class NormOp : uint8_t { kClean, kChineseChars, kNfd, kNfkd, kNfc, kNfkc, kStripAccents, kLowercase, kStripLeft, kStripRight };
enum class PreTok : uint8_t { kBert, kWhitespace, kWhitespaceSplit };

// One element of the output template. A piece that is not special stands for the encoded text
// itself, whatever its name.
struct TemplatePiece {
  bool special = false;
  std::string name;  // special: key into special_tokens
  uint32_t type_id = 0;
};

// One special token name may stand for several ids, or for none, in which case it adds nothing to
// the output.
struct SpecialTokenIds {
  std::vector<uint32_t> ids;
};

// A string looked up in the raw text before normalisation, so its case and accents must match
// exactly. single_word refuses a match that touches a word character; lstrip and rstrip swallow
// the white space before and after it.
struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
};

bool is_white(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || is_unicode_white_space(c); }

// Tab, line feed and carriage return are exempt, so that the cleaning step turns them into spaces
// instead of dropping them. Unassigned and private-use characters do count as control characters
// and are dropped there.
bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

bool is_mark(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

// Covers ideograph blocks only; kana and Hangul syllables lie outside these ranges, so
// kChineseChars does not isolate them.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The ASCII ranges are listed because they include characters such as $, +, < and ~, which Unicode
// classes as symbols and the general category test would miss.
bool is_punctuation(char32_t c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  return U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK;
}

// \w of the Whitespace pre-tokenizer: letters, marks, decimal digits,
// connector punctuation and joiners.
bool is_word_char(char32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || is_mark(c) || u_charType(u) == U_DECIMAL_DIGIT_NUMBER ||
         u_charType(u) == U_CONNECTOR_PUNCTUATION || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL);
}

void append_cp(icu::UnicodeString* s, char32_t c) { s->append(static_cast<UChar32>(c)); }

// Applies an ICU normaliser chunk by chunk (a chunk ends before each character
// that has a normalisation boundary before it), so that every output
// character can be traced to the input characters of its chunk: one for one
// when the chunk keeps its length, otherwise to the whole chunk.
NText normalize_chunks(const NText& in, const icu::Normalizer2& norm) {
  NText out;
  out.reserve(in.size() + in.size() / 4);
  size_t i = 0;
  while (i < in.size()) {
    // The first character is taken without a boundary test, so each chunk has at least one
    // character and the loop advances.
    size_t j = i + 1;
    while (j < in.size() && !norm.hasBoundaryBefore(static_cast<UChar32>(in[j].cp))) ++j;
    icu::UnicodeString chunk;
    bool all_normal = true;
    for (size_t k = i; k < j; ++k) {
      append_cp(&chunk, in[k].cp);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Text already in the wanted form is copied, which keeps the exact range of each character. A
    // failed check counts as not normal and goes on to normalize().
    all_normal = norm.isNormalized(chunk, status) && U_SUCCESS(status);
    if (all_normal) {
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i), in.begin() + static_cast<ptrdiff_t>(j));
      i = j;
      continue;
    }
    status = U_ZERO_ERROR;
    icu::UnicodeString result = norm.normalize(chunk, status);
    std::vector<char32_t> cps;
    for (int32_t k = 0; k < result.length();) {
      UChar32 c = result.char32At(k);
      cps.push_back(static_cast<char32_t>(c));
      k += U16_LENGTH(c);
    }
    if (U_FAILURE(status)) {  // keep the chunk as it was
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i), in.begin() + static_cast<ptrdiff_t>(j));
    } else if (cps.size() == j - i) {
      // Same length: the k-th output character takes the range of the k-th input character.
      for (size_t k = 0; k < cps.size(); ++k) out.push_back(NChar{cps[k], in[i + k].begin, in[i + k].end});
    } else {
      // The length changed, so every output character gets the range of the whole chunk. Under
      // NFC, "e" at [0, 1) and U+0301 at [1, 3) become one "é" at [0, 3); under NFD, a single "é"
      // at [0, 2) becomes two characters that both keep [0, 2).
      uint32_t b = in[i].begin, e = in[i].end;
      for (size_t k = i; k < j; ++k) {
        b = std::min(b, in[k].begin);
        e = std::max(e, in[k].end);
      }
      for (char32_t c : cps) out.push_back(NChar{c, b, e});
    }
    i = j;
  }
  return out;
}

// Maps each character by itself, so rules that depend on neighbours, such as the word-final form
// of sigma, do not apply.
NText lowercase(const NText& in) {
  NText out;
  out.reserve(in.size());
  for (const NChar& ch : in) {
    if (ch.cp < 0x80) {
      out.push_back(NChar{ch.cp >= 'A' && ch.cp <= 'Z' ? ch.cp + 32 : ch.cp, ch.begin, ch.end});
      continue;
    }
    // Full lower-case mapping of the single character (one may become several).
    UChar src[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(ch.cp));
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so the result does not depend on the language of the
    // system. U+0130 becomes "i" and U+0307, both with the range of the original character.
    int32_t n = u_strToLower(dst, 8, src, len, "", &status);
    if (U_FAILURE(status) || n > 8) {
      out.push_back(ch);
      continue;
    }
    for (int32_t k = 0; k < n;) {
      UChar32 c;
      U16_NEXT(dst, k, n, c);
      out.push_back(NChar{static_cast<char32_t>(c), ch.begin, ch.end});
    }
  }
  return out;
}

NText apply_norm(NormOp op, const NText& in) {
  UErrorCode status = U_ZERO_ERROR;
  switch (op) {
    case NormOp::kClean: {
      NText out;
      out.reserve(in.size());
      for (const NChar& ch : in) {
        // Dropped characters leave a gap in the byte ranges. A token that spans the gap still
        // covers those bytes, because its offsets run from the lowest begin to the highest end.
        if (ch.cp == 0 || ch.cp == 0xFFFD || is_control(ch.cp)) continue;
        out.push_back(is_white(ch.cp) ? NChar{' ', ch.begin, ch.end} : ch);
      }
      return out;
    }
    case NormOp::kChineseChars: {
      NText out;
      out.reserve(in.size() * 2);
      for (const NChar& ch : in) {
        // Spaces on both sides make the ideograph a word of its own once a pre-tokenizer splits on
        // white space: "a中b" becomes "a 中 b". The added spaces borrow the range of the ideograph,
        // as they have no bytes of their own.
        if (is_cjk(ch.cp)) {
          out.push_back(NChar{' ', ch.begin, ch.end});
          out.push_back(ch);
          out.push_back(NChar{' ', ch.begin, ch.end});
        } else {
          out.push_back(ch);
        }
      }
      return out;
    }
    case NormOp::kNfd: return normalize_chunks(in, *icu::Normalizer2::getNFDInstance(status));
    case NormOp::kNfkd: return normalize_chunks(in, *icu::Normalizer2::getNFKDInstance(status));
    case NormOp::kNfc: return normalize_chunks(in, *icu::Normalizer2::getNFCInstance(status));
    case NormOp::kNfkc: return normalize_chunks(in, *icu::Normalizer2::getNFKCInstance(status));
    case NormOp::kStripAccents: {
      NText out;
      out.reserve(in.size());
      for (const NChar& ch : in) {
        // Only marks that stand as separate characters are removed. A precomposed "é" is a letter
        // and passes unchanged unless a decomposing step ran earlier.
        if (!is_mark(ch.cp)) out.push_back(ch);
      }
      return out;
    }
    case NormOp::kLowercase: return lowercase(in);
    // Stripping applies to one stretch between added tokens, since encode_words() is called for
    // each stretch separately, and not just to the ends of the document.
    case NormOp::kStripLeft: {
      size_t i = 0;
      while (i < in.size() && is_white(in[i].cp)) ++i;
      return NText(in.begin() + static_cast<ptrdiff_t>(i), in.end());
    }
    case NormOp::kStripRight: {
      size_t n = in.size();
      while (n > 0 && is_white(in[n - 1].cp)) --n;
      return NText(in.begin(), in.begin() + static_cast<ptrdiff_t>(n));
    }
  }
  return in;
}

// A piece of the normalised text: [begin, end) character indices.
struct Piece {
  size_t begin;
  size_t end;
};

// Cuts each input piece further and appends the results in text order. White space belongs to no
// piece, and no empty piece is produced.
void split_pieces(PreTok kind, const NText& text, const std::vector<Piece>& in, std::vector<Piece>* out) {
  for (const Piece& p : in) {
    size_t start = p.begin;
    // 0: none yet, 1: word characters, 2: other non-space characters.
    int run = 0;
    // Emits [start, at) if it is not empty and begins the next piece at `at`.
    auto close = [&](size_t at) {
      if (at > start) out->push_back(Piece{start, at});
      start = at;
    };
    for (size_t i = p.begin; i < p.end; ++i) {
      const char32_t c = text[i].cp;
      if (is_white(c)) {
        close(i);
        start = i + 1;
        run = 0;
        continue;
      }
      switch (kind) {
        case PreTok::kWhitespaceSplit: break;
        case PreTok::kBert:
          // Each punctuation character becomes its own piece. For "a,b" the two calls at index 1
          // emit [0, 1) and [1, 2), and the final close emits [2, 3).
          if (is_punctuation(c)) {
            close(i);
            close(i + 1);
          }
          break;
        case PreTok::kWhitespace: {
          // A piece ends where the class changes, so "a1--b" gives "a1", "--" and "b"; unlike in
          // kBert, a run of punctuation stays together.
          const int cls = is_word_char(c) ? 1 : 2;
          if (run != 0 && cls != run) close(i);
          run = cls;
          break;
        }
      }
    }
    close(p.end);
  }
}

// A missing or non-string type gives an empty string, which the readers below report as unnamed
// or, for the model, try to recognise by its fields.
std::string type_of(const Value& v) {
  const Value* t = v.find("type");
  return t != nullptr && t->is_string() ? t->as_string() : std::string();
}

// A value that is present but not a boolean counts as absent and gives the fallback.
bool get_bool(const Value& obj, std::string_view key, bool fallback) {
  const Value* v = obj.find(key);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

// Accepts only values the parser typed as unsigned integers, up to 4294967295; `what` names the
// value at the head of the error message.
Result<uint32_t> get_u32(const Value& v, std::string_view what) {
  if (v.type() != Value::Type::kUint || v.as_uint() > UINT32_MAX) return Error(std::string(what) + " 不是合法的编号");
  return static_cast<uint32_t>(v.as_uint());
}

}  // namespace

// Everything read from the JSON document. The read_* methods fill it once and encode() then shares
// it read-only.
struct Tokenizer::Impl {
  std::vector<NormOp> normalizer;
  std::vector<PreTok> pre_tokenizers;
  bool pre_tokenize_default = true;  // no pre-tokenizer: the whole text is one word

  // Pieces that continue a word are stored with the prefix in the key, so they are distinct from
  // the same letters at the start of a word.
  std::unordered_map<std::string, uint32_t> vocab;
  uint32_t unk_id = 0;
  std::string prefix = "##";
  size_t max_input_chars = 100;
  size_t max_token_chars = 1;  // longest vocabulary entry, in characters

  std::vector<AddedToken> added;

  // The output template in order. Empty means that the encoded text is emitted alone, without
  // special tokens.
  std::vector<TemplatePiece> single;
  std::unordered_map<std::string, SpecialTokenIds> special_tokens;

  bool truncate = false;
  // Limit for the whole sequence, counting the special tokens of the template.
  size_t trunc_max = 0;
  bool trunc_left = false;

  bool pad = false;
  size_t pad_fixed = 0;  // 0: longest of the batch, here the sequence itself
  // 0 turns the rounding off, which also keeps encode() from dividing by zero.
  size_t pad_multiple = 0;
  bool pad_left = false;
  uint32_t pad_id = 0;
  uint32_t pad_type_id = 0;

  Status read_normalizer(const Value& v);
  Status read_pre_tokenizer(const Value& v);
  Status read_model(const Value& v);
  Status read_post_processor(const Value& v);
  Status read_added(const Value& v);
  Status read_truncation(const Value& v);
  Status read_padding(const Value& v);

  void encode_words(const NText& text, Encoding* out) const;
  void wordpiece(const NText& text, Piece word, Encoding* out) const;
};

// Appends the steps of one normaliser to the list. A Sequence recurses into its members, so nested
// lists end up flat and in their written order; null adds nothing.
Status Tokenizer::Impl::read_normalizer(const Value& v) {
  if (v.is_null()) return Status::Ok();
  const std::string type = type_of(v);
  if (type == "BertNormalizer") {
    const bool lower = get_bool(v, "lowercase", true);
    if (get_bool(v, "clean_text", true)) normalizer.push_back(NormOp::kClean);
    if (get_bool(v, "handle_chinese_chars", true)) normalizer.push_back(NormOp::kChineseChars);
    const Value* strip = v.find("strip_accents");
    // Without an explicit boolean, accents are stripped exactly when lower-casing is on.
    const bool strip_accents = strip != nullptr && strip->is_bool() ? strip->as_bool() : lower;
    if (strip_accents) {
      // Decomposition must come first, since the next step removes only marks that stand alone.
      normalizer.push_back(NormOp::kNfd);
      normalizer.push_back(NormOp::kStripAccents);
    }
    if (lower) normalizer.push_back(NormOp::kLowercase);
  } else if (type == "Lowercase") {
    normalizer.push_back(NormOp::kLowercase);
  } else if (type == "NFD") {
    normalizer.push_back(NormOp::kNfd);
  } else if (type == "NFKD") {
    normalizer.push_back(NormOp::kNfkd);
  } else if (type == "NFC") {
    normalizer.push_back(NormOp::kNfc);
  } else if (type == "NFKC") {
    normalizer.push_back(NormOp::kNfkc);
  } else if (type == "StripAccents") {
    normalizer.push_back(NormOp::kStripAccents);
  } else if (type == "Strip") {
    if (get_bool(v, "strip_left", true)) normalizer.push_back(NormOp::kStripLeft);
    if (get_bool(v, "strip_right", true)) normalizer.push_back(NormOp::kStripRight);
  } else if (type == "Sequence") {
    const Value* list = v.find("normalizers");
    if (list == nullptr || !list->is_array()) return Error("normalizer 的 Sequence 缺少 normalizers 列表");
    for (const Value& n : list->as_array()) TR_RETURN_IF_ERROR(read_normalizer(n));
  } else {
    return Error("不支持的文本规范化器：" + (type.empty() ? std::string("(未命名)") : type));
  }
  return Status::Ok();
}

// Like the normaliser, a Sequence is flattened. Each entry later splits the pieces left by the one
// before, so an entry can refine the cuts but not undo them.
Status Tokenizer::Impl::read_pre_tokenizer(const Value& v) {
  if (v.is_null()) return Status::Ok();
  const std::string type = type_of(v);
  pre_tokenize_default = false;
  if (type == "BertPreTokenizer") {
    pre_tokenizers.push_back(PreTok::kBert);
  } else if (type == "Whitespace") {
    pre_tokenizers.push_back(PreTok::kWhitespace);
  } else if (type == "WhitespaceSplit") {
    pre_tokenizers.push_back(PreTok::kWhitespaceSplit);
  } else if (type == "Sequence") {
    const Value* list = v.find("pretokenizers");
    if (list == nullptr || !list->is_array()) return Error("pre_tokenizer 的 Sequence 缺少 pretokenizers 列表");
    for (const Value& p : list->as_array()) TR_RETURN_IF_ERROR(read_pre_tokenizer(p));
  } else {
    return Error("不支持的预分词器：" + (type.empty() ? std::string("(未命名)") : type));
  }
  return Status::Ok();
}

Status Tokenizer::Impl::read_model(const Value& v) {
  if (!v.is_object()) return Error("缺少分词模型 model");
  const std::string type = type_of(v);
  // Files written without a type are recognised by WordPiece's own field.
  const bool wordpiece = type == "WordPiece" || (type.empty() && v.find("continuing_subword_prefix") != nullptr &&
                                                  v.find("merges") == nullptr);
  if (!wordpiece) {
    return Error("不支持的分词模型：" + (type.empty() ? std::string("(未命名)") : type) + "（仅支持 WordPiece）");
  }
  const Value* vocab_v = v.find("vocab");
  if (vocab_v == nullptr || !vocab_v->is_object()) return Error("WordPiece 分词模型缺少 vocab 词表");
  // Checked before reserve(), so an oversized table is refused before memory is set aside for it.
  if (vocab_v->as_object().size() > kTokenizerLimits.max_vocabulary) {
    return Error("词表项数 " + std::to_string(vocab_v->as_object().size()) + " 超出上限 " +
                 std::to_string(kTokenizerLimits.max_vocabulary));
  }
  vocab.reserve(vocab_v->as_object().size());
  for (const model::JsonMember& m : vocab_v->as_object()) {
    Result<uint32_t> id = get_u32(m.value, "词表项 \"" + m.key + "\" 的编号");
    if (!id.ok()) return Error(id.error());
    // emplace() leaves an existing entry alone, so of equal keys the first id stays.
    vocab.emplace(m.key, *id);
    size_t chars = 0;
    // Counts characters by counting the bytes that do not continue a UTF-8 sequence. The prefix is
    // included, so "##ing" counts as 5; for continuation pieces the maximum is therefore generous,
    // which costs lookups in wordpiece() but loses no match.
    for (unsigned char c : m.key) chars += !is_utf8_continuation(c);
    max_token_chars = std::max(max_token_chars, chars);
  }
  if (const Value* p = v.find("continuing_subword_prefix"); p != nullptr && p->is_string()) prefix = p->as_string();
  if (const Value* m = v.find("max_input_chars_per_word"); m != nullptr && m->type() == Value::Type::kUint) {
    max_input_chars = static_cast<size_t>(m->as_uint());
  }
  const Value* unk = v.find("unk_token");
  const std::string unk_token = unk != nullptr && unk->is_string() ? unk->as_string() : "[UNK]";
  auto it = vocab.find(unk_token);
  // wordpiece() emits unk_id without a further check, so a vocabulary that lacks the unknown token
  // is refused here.
  if (it == vocab.end()) return Error("未知词元 " + unk_token + " 不在词表中");
  unk_id = it->second;
  return Status::Ok();
}

// Both forms end up as the same template and id table, so encode() needs no knowledge of the
// processor type. Null leaves the template empty.
Status Tokenizer::Impl::read_post_processor(const Value& v) {
  if (v.is_null()) return Status::Ok();
  const std::string type = type_of(v);
  // Reads a [token, id] pair and registers the id under the token's text, which the template then
  // refers to by name.
  auto pair_token = [&](std::string_view key, std::string* name) -> Status {
    const Value* p = v.find(key);
    if (p == nullptr || !p->is_array() || p->as_array().size() != 2 || !p->as_array()[0].is_string()) {
      return Error(type + " 缺少 " + std::string(key));
    }
    Result<uint32_t> id = get_u32(p->as_array()[1], std::string(key));
    if (!id.ok()) return Error(id.error());
    *name = p->as_array()[0].as_string();
    special_tokens[*name] = SpecialTokenIds{{*id}};
    return Status::Ok();
  };
  if (type == "BertProcessing" || type == "RobertaProcessing") {
    std::string cls, sep;
    TR_RETURN_IF_ERROR(pair_token("cls", &cls));
    TR_RETURN_IF_ERROR(pair_token("sep", &sep));
    // The fixed layout of these two types written as a template: the cls token, the text, the sep
    // token, all with type id 0.
    single = {TemplatePiece{true, cls, 0}, TemplatePiece{false, "A", 0}, TemplatePiece{true, sep, 0}};
  } else if (type == "TemplateProcessing") {
    const Value* s = v.find("single");
    if (s == nullptr || !s->is_array()) return Error("TemplateProcessing 缺少 single 模板");
    for (const Value& piece : s->as_array()) {
      const Value* special = piece.find("SpecialToken");
      const Value* seq = piece.find("Sequence");
      // An item that has both keys is treated as a special token.
      const Value* body = special != nullptr ? special : seq;
      if (body == nullptr || !body->is_object()) return Error("TemplateProcessing 模板项无法识别");
      TemplatePiece tp;
      tp.special = special != nullptr;
      if (const Value* id = body->find("id"); id != nullptr && id->is_string()) tp.name = id->as_string();
      if (const Value* t = body->find("type_id"); t != nullptr) {
        Result<uint32_t> type_id = get_u32(*t, "type_id");
        if (!type_id.ok()) return Error(type_id.error());
        tp.type_id = *type_id;
      }
      single.push_back(std::move(tp));
    }
    if (const Value* st = v.find("special_tokens"); st != nullptr && st->is_object()) {
      for (const model::JsonMember& m : st->as_object()) {
        // A token without a list of ids is still registered, with no ids, and so passes the check
        // below.
        SpecialTokenIds ids;
        if (const Value* list = m.value.find("ids"); list != nullptr && list->is_array()) {
          for (const Value& id : list->as_array()) {
            Result<uint32_t> n = get_u32(id, "特殊词元 " + m.key);
            if (!n.ok()) return Error(n.error());
            ids.ids.push_back(*n);
          }
        }
        special_tokens[m.key] = std::move(ids);
      }
    }
    // encode() looks names up with at(), which throws for an unknown one, so each special piece
    // must resolve here. This runs after the table is read, and also when the table is absent.
    for (const TemplatePiece& tp : single) {
      if (tp.special && special_tokens.find(tp.name) == special_tokens.end()) {
        return Error("模板中的特殊词元 " + tp.name + " 未定义");
      }
    }
  } else {
    return Error("不支持的后处理器：" + (type.empty() ? std::string("(未命名)") : type));
  }
  return Status::Ok();
}

Status Tokenizer::Impl::read_added(const Value& v) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_array()) return Error("added_tokens 不是列表");
  if (v.as_array().size() > kTokenizerLimits.max_vocabulary) {
    return Error("added_tokens 项数 " + std::to_string(v.as_array().size()) + " 超出上限 " +
                 std::to_string(kTokenizerLimits.max_vocabulary));
  }
  for (const Value& t : v.as_array()) {
    AddedToken a;
    const Value* content = t.find("content");
    const Value* id = t.find("id");
    if (content == nullptr || !content->is_string() || id == nullptr) return Error("added_tokens 项缺少 content 或 id");
    Result<uint32_t> n = get_u32(*id, "添加词元 " + content->as_string());
    if (!n.ok()) return Error(n.error());
    // An empty string would match at every position without consuming a byte, and the loop in
    // encode() would not advance.
    if (content->as_string().empty()) continue;
    a.content = content->as_string();
    a.id = *n;
    a.single_word = get_bool(t, "single_word", false);
    a.lstrip = get_bool(t, "lstrip", false);
    a.rstrip = get_bool(t, "rstrip", false);
    added.push_back(std::move(a));
  }
  return Status::Ok();
}

namespace {

// A token count of padding or truncation within the bound.
Status check_sequence_bound(std::string_view what, uint64_t n) {
  if (n <= kTokenizerLimits.max_sequence_tokens) return Status::Ok();
  return Error(std::string(what) + " " + std::to_string(n) + " 超出上限 " +
               std::to_string(kTokenizerLimits.max_sequence_tokens));
}

}  // namespace

Status Tokenizer::Impl::read_truncation(const Value& v) {
  if (v.is_null()) return Status::Ok();
  const Value* max = v.find("max_length");
  if (max == nullptr || max->type() != Value::Type::kUint) return Error("truncation 缺少 max_length");
  TR_RETURN_IF_ERROR(check_sequence_bound("truncation 的 max_length", max->as_uint()));
  truncate = true;
  trunc_max = static_cast<size_t>(max->as_uint());
  // Any direction other than "Left" cuts at the end of the sequence.
  if (const Value* d = v.find("direction"); d != nullptr && d->is_string()) trunc_left = d->as_string() == "Left";
  return Status::Ok();
}

Status Tokenizer::Impl::read_padding(const Value& v) {
  if (v.is_null()) return Status::Ok();
  pad = true;
  // A strategy without a usable "Fixed" length leaves pad_fixed at 0, and so does an explicit 0;
  // padding then only rounds up to the multiple.
  if (const Value* s = v.find("strategy"); s != nullptr && s->is_object()) {
    if (const Value* fixed = s->find("Fixed"); fixed != nullptr && fixed->type() == Value::Type::kUint) {
      TR_RETURN_IF_ERROR(check_sequence_bound("padding 的固定长度", fixed->as_uint()));
      pad_fixed = static_cast<size_t>(fixed->as_uint());
    }
  }
  if (const Value* m = v.find("pad_to_multiple_of"); m != nullptr && m->type() == Value::Type::kUint) {
    TR_RETURN_IF_ERROR(check_sequence_bound("padding 的 pad_to_multiple_of", m->as_uint()));
    pad_multiple = static_cast<size_t>(m->as_uint());
  }
  if (const Value* d = v.find("direction"); d != nullptr && d->is_string()) pad_left = d->as_string() == "Left";
  if (const Value* id = v.find("pad_id"); id != nullptr) {
    Result<uint32_t> n = get_u32(*id, "pad_id");
    if (!n.ok()) return Error(n.error());
    pad_id = *n;
  }
  if (const Value* id = v.find("pad_type_id"); id != nullptr) {
    Result<uint32_t> n = get_u32(*id, "pad_type_id");
    if (!n.ok()) return Error(n.error());
    pad_type_id = *n;
  }
  return Status::Ok();
}

// Covers the word greedily from the left with the longest vocabulary entries. With only "un",
// "##aff" and "##able" in the vocabulary, "unaffable" becomes these three tokens. There is no
// backtracking: if a greedy choice leaves a rest that matches nothing, the whole word becomes
// unknown.
void Tokenizer::Impl::wordpiece(const NText& text, Piece word, Encoding* out) const {
  // Appends one token for the characters [b, e), which must not be empty. The offsets are the
  // smallest begin and largest end among them, as normalisation may have given characters equal
  // ranges or left gaps.
  auto push = [&](uint32_t id, size_t b, size_t e) {
    uint32_t ob = text[b].begin, oe = text[b].end;
    for (size_t k = b; k < e; ++k) {
      ob = std::min(ob, text[k].begin);
      oe = std::max(oe, text[k].end);
    }
    out->ids.push_back(id);
    out->offsets.emplace_back(ob, oe);
  };
  const size_t n = word.end - word.begin;
  // The length is counted in normalised characters, not bytes, and a word of exactly the limit is
  // still split.
  if (n > max_input_chars) {
    push(unk_id, word.begin, word.end);
    return;
  }
  // Byte offsets of each character in the word's UTF-8 form.
  std::string utf8;
  std::vector<size_t> at;
  at.reserve(n + 1);
  for (size_t k = word.begin; k < word.end; ++k) {
    at.push_back(utf8.size());
    append_utf8(&utf8, text[k].cp);
  }
  // One extra entry for the end of the word, so that characters [start, end) are the bytes from
  // at[start] to at[end], also when end is n.
  at.push_back(utf8.size());
  // Number of tokens before this word; going back to it removes the pieces of this word and
  // nothing else.
  const size_t mark = out->ids.size();
  std::string candidate;
  size_t start = 0;
  while (start < n) {
    // No entry has more characters than max_token_chars, so longer candidates are not tried. The
    // value is at least 1, so there is a candidate in each round.
    size_t end = std::min(n, start + max_token_chars);
    bool found = false;
    for (; end > start; --end) {
      candidate.clear();
      // After the first piece, only entries that carry the continuation prefix can match.
      if (start > 0) candidate += prefix;
      candidate.append(utf8, at[start], at[end] - at[start]);
      auto it = vocab.find(candidate);
      if (it != vocab.end()) {
        push(it->second, word.begin + start, word.begin + end);
        found = true;
        break;
      }
    }
    if (!found) {
      // A word that cannot be covered entirely becomes one unknown token.
      out->ids.resize(mark);
      out->offsets.resize(mark);
      push(unk_id, word.begin, word.end);
      return;
    }
    start = end;
  }
}

// Encodes one stretch between added tokens and appends to `out`. Without a pre-tokenizer the whole
// stretch, spaces included, is a single word for wordpiece().
void Tokenizer::Impl::encode_words(const NText& raw, Encoding* out) const {
  NText text = raw;
  // All normalisation is finished before any splitting, because pieces are index ranges into the
  // final text and a later step would shift them.
  for (NormOp op : normalizer) text = apply_norm(op, text);
  std::vector<Piece> pieces{Piece{0, text.size()}};
  for (PreTok p : pre_tokenizers) {
    std::vector<Piece> next;
    split_pieces(p, text, pieces, &next);
    pieces = std::move(next);
  }
  for (const Piece& p : pieces) {
    if (p.end > p.begin) wordpiece(text, p, out);
  }
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here because destroying an Impl needs its complete type. A
// moved-from tokenizer holds no Impl, so it can only be destroyed or assigned to.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_json(std::string_view json) {
  Result<Value> parsed = Value::parse(json);
  if (!parsed.ok()) return Error("JSON 格式无效：" + parsed.error());
  const Value& root = *parsed;
  if (!root.is_object()) return Error("tokenizer.json 顶层不是对象");
  auto impl = std::make_unique<Impl>();
  // Stands in for absent sections, so that a missing key and an explicit null are handled alike.
  // The model reader refuses null; the other six readers take it as not configured.
  const Value null_value{};
  auto field = [&](std::string_view key) -> const Value& {
    const Value* v = root.find(key);
    return v != nullptr ? *v : null_value;
  };
  TR_RETURN_IF_ERROR(impl->read_model(field("model")));
  TR_RETURN_IF_ERROR(impl->read_normalizer(field("normalizer")));
  TR_RETURN_IF_ERROR(impl->read_pre_tokenizer(field("pre_tokenizer")));
  TR_RETURN_IF_ERROR(impl->read_post_processor(field("post_processor")));
  TR_RETURN_IF_ERROR(impl->read_added(field("added_tokens")));
  TR_RETURN_IF_ERROR(impl->read_truncation(field("truncation")));
  TR_RETURN_IF_ERROR(impl->read_padding(field("padding")));
  // Longer added tokens first, so that the longest one matching at a position wins.
  std::stable_sort(impl->added.begin(), impl->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  return Tokenizer(std::move(impl));
}

// The size is compared with the limit before the content is read into memory, so an oversized file
// is refused without loading it.
Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("无法读取文件：" + os_error_text(errno));
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kTokenizerLimits.max_file_bytes) {
    return Error("文件大小 " + std::to_string(size) + " 字节超出上限 " + std::to_string(kTokenizerLimits.max_file_bytes) +
                 " 字节");
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Error("无法读取文件：" + os_error_text(errno));
  return from_json(buf.str());
}

// Works in four stages: tokens of the text with their byte offsets, truncation, the template with
// special tokens, and padding. An empty text still yields the special tokens and the padding.
Result<Encoding> Tokenizer::encode(std::string_view text) const {
  const Impl& im = *impl_;
  // Split the text at added tokens; the stretches between them are normalised
  // and cut into word pieces.
  Encoding seq;
  NText stretch;
  // Encodes the pending characters and empties the stretch. It must run before an added token is
  // appended, or the tokens would be out of text order.
  auto flush = [&]() {
    if (!stretch.empty()) im.encode_words(stretch, &seq);
    stretch.clear();
  };
  std::vector<uint8_t> seq_special;
  // Brings seq_special to the length of seq.ids after a flush, with 0 for each new token. The two
  // are cut and copied index by index later, so they must stay equally long.
  auto mark_plain = [&]() { seq_special.resize(seq.ids.size(), 0); };
  size_t i = 0;
  while (i < text.size()) {
    const AddedToken* hit = nullptr;
    size_t hit_begin = i, hit_end = i;
    // The list is sorted by length, so the first entry that passes is the longest. A longer one
    // refused by single_word still leaves the position to a shorter one.
    for (const AddedToken& a : im.added) {
      // Near the end of the text compare() sees fewer bytes than the content has, which counts as
      // unequal.
      if (text.compare(i, a.content.size(), a.content) != 0) continue;
      size_t b = i, e = i + a.content.size();
      if (a.single_word) {
        auto word_at = [&](size_t pos, bool before) {
          size_t len = 0;
          size_t p = before ? utf8_prev_char_start(text, pos) : pos;
          return is_word_char(decode_utf8_at(text, p, &len));
        };
        // Looks at the character before the match and the one after it; the start and end of the
        // text count as word boundaries.
        if ((b > 0 && word_at(b, true)) || (e < text.size() && word_at(e, false))) continue;
      }
      // Only e moves, and e decides where scanning resumes. The token's offsets below are computed
      // from the content length, so the swallowed white space is not part of them.
      if (a.rstrip) {
        size_t len = 0;
        while (e < text.size() && is_white(decode_utf8_at(text, e, &len))) e += len;
      }
      hit = &a;
      hit_begin = b;
      hit_end = e;
      break;
    }
    if (hit == nullptr) {
      size_t len = 0;
      char32_t cp = decode_utf8_at(text, i, &len);
      stretch.push_back(NChar{cp, static_cast<uint32_t>(i), static_cast<uint32_t>(i + len)});
      i += len;
      continue;
    }
    // The white space before the token is still pending in the stretch, so it is removed there,
    // before the flush. White space ahead of an earlier added token has already been encoded and
    // is out of reach.
    if (hit->lstrip) {
      while (!stretch.empty() && is_white(stretch.back().cp)) stretch.pop_back();
    }
    flush();
    mark_plain();
    seq.ids.push_back(hit->id);
    seq.offsets.emplace_back(hit_begin, hit_begin + hit->content.size());
    // Added tokens met in the text count as text, special or not.
    seq_special.push_back(0);
    i = hit_end;
  }
  flush();
  mark_plain();

  // Counted before truncation, because the special tokens take their share of the limit.
  size_t added_count = 0;
  for (const TemplatePiece& tp : im.single) {
    if (tp.special) added_count += im.special_tokens.at(tp.name).ids.size();
  }
  if (im.truncate) {
    // With a limit of 512 and two special tokens, 510 tokens of text remain. If the special tokens
    // alone reach the limit, nothing of the text is kept; the comparison stops the unsigned
    // subtraction from wrapping.
    const size_t keep = im.trunc_max > added_count ? im.trunc_max - added_count : 0;
    if (seq.ids.size() > keep) {
      const size_t drop = seq.ids.size() - keep;
      // The same cut has to be made in all three parallel lists, or ids, offsets and flags would
      // no longer describe the same token.
      auto cut = [&](auto& v) {
        if (im.trunc_left) {
          v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(drop));
        } else {
          v.resize(keep);
        }
      };
      cut(seq.ids);
      cut(seq.offsets);
      cut(seq_special);
    }
  }

  Encoding out;
  const size_t total = seq.ids.size() + added_count;
  out.ids.reserve(total);
  out.type_ids.reserve(total);
  out.attention_mask.reserve(total);
  out.special.reserve(total);
  out.offsets.reserve(total);
  // The one place that appends before padding: it adds to all five lists at once, so they keep
  // equal lengths.
  auto put = [&](uint32_t id, uint32_t type_id, uint32_t mask, uint8_t special, std::pair<size_t, size_t> off) {
    out.ids.push_back(id);
    out.type_ids.push_back(type_id);
    out.attention_mask.push_back(mask);
    out.special.push_back(special);
    out.offsets.push_back(off);
  };
  auto put_sequence = [&](uint32_t type_id) {
    for (size_t k = 0; k < seq.ids.size(); ++k) put(seq.ids[k], type_id, 1, seq_special[k], seq.offsets[k]);
  };
  if (im.single.empty()) {
    put_sequence(0);
  } else {
    for (const TemplatePiece& tp : im.single) {
      if (!tp.special) {
        put_sequence(tp.type_id);
        continue;
      }
      // Special tokens come from the template and not from the text, so their range is empty at 0;
      // they are still attended to, with mask 1.
      for (uint32_t id : im.special_tokens.at(tp.name).ids) put(id, tp.type_id, 1, 1, {0, 0});
    }
  }

  if (im.pad) {
    // Without a fixed length the target is the sequence's own length, so only the rounding can add
    // tokens: 13 with a multiple of 8 gives 13 + (8 - 5) = 16. A sequence longer than the target
    // is left as it is.
    size_t target = im.pad_fixed != 0 ? im.pad_fixed : out.ids.size();
    if (im.pad_multiple > 0 && target % im.pad_multiple != 0) target += im.pad_multiple - target % im.pad_multiple;
    if (out.ids.size() < target) {
      const size_t n = target - out.ids.size();
      auto fill = [&](auto& v, auto value) {
        if (im.pad_left) {
          v.insert(v.begin(), n, value);
        } else {
          v.insert(v.end(), n, value);
        }
      };
      // Padding has mask 0, which sets it apart from the template's special tokens, although both
      // carry the special flag and an empty range. All five lists grow by the same n on the same
      // side.
      fill(out.ids, im.pad_id);
      fill(out.type_ids, im.pad_type_id);
      fill(out.attention_mask, 0u);
      fill(out.special, uint8_t{1});
      fill(out.offsets, std::pair<size_t, size_t>{0, 0});
    }
  }
  return out;
}

}  // namespace tr::redactor
