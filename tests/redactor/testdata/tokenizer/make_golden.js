// Writes golden.json: the encodings that the reference tokenizer library
// (npm package "tokenizers", installed in a scratch folder outside the
// repository) gives for each tokenizer file here and each text below. A
// test-data generator only; nothing of the program depends on it.
//
//   NODE_PATH=/scratch/node_modules node make_golden.js
'use strict';
const fs = require('fs');
const path = require('path');
const {Tokenizer} = require('tokenizers');

const here = __dirname;
const base = JSON.parse(fs.readFileSync(path.join(here, '../ner/tokenizer.json'), 'utf8'));

// Variants of the fixture tokenizer that exercise the other readers.
const variants = {
  'bert_chinese.json': base,
  'sequence_truncate_pad.json': Object.assign({}, base, {
    normalizer: {type: 'Sequence', normalizers: [{type: 'NFD'}, {type: 'Lowercase'}, {type: 'StripAccents'}]},
    pre_tokenizer: {type: 'Sequence', pretokenizers: [{type: 'WhitespaceSplit'}]},
    post_processor: {type: 'BertProcessing', sep: ['[SEP]', 3], cls: ['[CLS]', 2]},
    truncation: {direction: 'Right', max_length: 8, strategy: 'LongestFirst', stride: 0},
    padding: {strategy: {Fixed: 10}, direction: 'Right', pad_to_multiple_of: null, pad_id: 0, pad_type_id: 0,
              pad_token: '[PAD]'},
  }),
  'nfkc_whitespace_left.json': Object.assign({}, base, {
    normalizer: {type: 'NFKC'},
    pre_tokenizer: {type: 'Whitespace'},
    post_processor: null,
    added_tokens: base.added_tokens.concat([{id: 44, content: 'a', single_word: true, lstrip: false, rstrip: false,
                                             normalized: false, special: false}]),
    truncation: {direction: 'Left', max_length: 6, strategy: 'LongestFirst', stride: 0},
    padding: {strategy: 'BatchLongest', direction: 'Left', pad_to_multiple_of: 4, pad_id: 0, pad_type_id: 1,
              pad_token: '[PAD]'},
  }),
};

const texts = [
  '',
  '王建国在北京市华为公司工作。',
  'Hello, WORLD! playing unaffable',
  'Café  naïve\tcafé',
  'ＨＥＬＬＯ１２３ ﬁ',
  '联系人：张三，李四！[CLS] [MASK]a',
  'a ba a-a 𠀀x',
  '  \u3000 王\n\n建\u200b国 \u0000',
  'hellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohellohello',
];

function byteOffsets(text, [b, e]) {
  const cps = Array.from(text);
  const bytes = (n) => Buffer.byteLength(cps.slice(0, n).join(''), 'utf8');
  return [bytes(b), bytes(e)];
}

(async () => {
  const out = [];
  for (const [file, json] of Object.entries(variants)) {
    fs.writeFileSync(path.join(here, file), JSON.stringify(json, null, 2) + '\n');
    const tok = Tokenizer.fromFile(path.join(here, file));
    for (const text of texts) {
      const e = await tok.encode(text);
      out.push({
        tokenizer: file,
        text,
        ids: e.getIds(),
        type_ids: e.getTypeIds(),
        attention_mask: e.getAttentionMask(),
        special: e.getSpecialTokensMask(),
        offsets: e.getOffsets().map((o) => byteOffsets(text, o)),
      });
    }
  }
  fs.writeFileSync(path.join(here, 'golden.json'), '[\n' + out.map((o) => JSON.stringify(o)).join(',\n') + '\n]\n');
})();
