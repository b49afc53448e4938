#!/usr/bin/python3
"""Writes the tiny named-entity model packages the tests load.

Run with Debian's interpreter (python3-onnx):
    /usr/bin/python3 tests/redactor/testdata/ner/make_ner_fixtures.py [OUT_DIR]
The outputs are committed; rerun only to change them.

The tiny model has no layers: its logits are one row of a fixed table per
input token id, so the label of every vocabulary entry is chosen here. The
attention mask and type ids take part through a term multiplied by zero, so
the graph declares and uses the three inputs a token-classification model has.

    --bert-base OUT_DIR   writes instead a package of BERT-base shape (12
                          layers, hidden 768, 12 heads, vocabulary 21128) with
                          random weights and a tokenizer of that vocabulary,
                          for the inference benchmark (not committed).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LABELS = ["O", "B-PER", "I-PER", "B-ORG", "I-ORG", "B-LOC", "I-LOC", "S-PER"]

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
CHARS = list("王建国张三李四华为公司北京市联系人在上海工作的和有限：，。！")
WORDS = ["hello", "world", "play", "##ing", "##ed", "un", "##aff", "##able", "cafe", "a", "b", "c",
         "1", "2", "3", "##1", "##2", "##3", ",", ".", "!", "-"]
VOCAB = SPECIALS + CHARS + WORDS

# Label (index into LABELS) of each character; everything else is "O".
CHAR_LABEL = {"王": 1, "建": 2, "国": 2, "张": 1, "三": 2, "华": 3, "为": 4, "公": 4, "司": 4,
              "北": 5, "京": 6, "市": 6, "四": 7}
# Boxes of the slow model's NonMaxSuppression: about 10 s of one CPU core.
SLOW_NMS_BOXES = 100000

# "李" gets a weak person reading: its best label scores just below 0.55.
WEAK = "李"


def tokenizer_json():
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for i, t in enumerate(SPECIALS)
        ],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(VOCAB)}},
    }


def logits_table():
    table = np.zeros((len(VOCAB), len(LABELS)), dtype=np.float32)
    for i, tok in enumerate(VOCAB):
        label = CHAR_LABEL.get(tok, 0)
        table[i, label] = 8.0
        if tok == WEAK:
            table[i, :] = -10.0
            table[i, 1] = 1.0
            table[i, 0] = 0.9
    return table


def tiny_model(variant="good"):
    table = numpy_helper.from_array(logits_table(), "table")
    zero = numpy_helper.from_array(np.zeros((), dtype=np.float32), "zero")
    axes = numpy_helper.from_array(np.array([2], dtype=np.int64), "axes")
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, [1, "seq"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0),
        helper.make_node("Add", ["attention_mask", "token_type_ids"], ["side"]),
        helper.make_node("Cast", ["side"], ["side_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["side_f", "zero"], ["side_0"]),
        helper.make_node("Unsqueeze", ["side_0", "axes"], ["side_3"]),
    ]
    out_name = "logits"
    if variant == "extra_input":
        inputs.append(helper.make_tensor_value_info("position_ids", TensorProto.INT64, [1, "seq"]))
        nodes.append(helper.make_node("Cast", ["position_ids"], ["pos_f"], to=TensorProto.FLOAT))
        nodes.append(helper.make_node("Mul", ["pos_f", "zero"], ["pos_0"]))
        nodes.append(helper.make_node("Unsqueeze", ["pos_0", "axes"], ["pos_3"]))
        nodes.append(helper.make_node("Add", ["side_3", "pos_3"], ["side_sum"]))
        nodes.append(helper.make_node("Add", ["rows", "side_sum"], [out_name]))
    elif variant == "looping":
        # A Loop whose trip count (2^62) no run ever reaches; its count
        # starts from the input, so it cannot be folded away when the session
        # is built. Its result joins the logits through a factor of zero.
        body = helper.make_graph(
            [helper.make_node("Identity", ["cond_in"], ["cond_out"]),
             helper.make_node("Add", ["count_in", "one"], ["count_out"])],
            "spin",
            [helper.make_tensor_value_info("i", TensorProto.INT64, []),
             helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
             helper.make_tensor_value_info("count_in", TensorProto.FLOAT, [])],
            [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
             helper.make_tensor_value_info("count_out", TensorProto.FLOAT, [])],
            [numpy_helper.from_array(np.ones((), dtype=np.float32), "one")])
        inits_extra = [numpy_helper.from_array(np.array(2 ** 62, dtype=np.int64), "trips"),
                       numpy_helper.from_array(np.array(True), "go")]
        nodes.append(helper.make_node("ReduceSum", ["side_f"], ["start"], keepdims=0))
        nodes.append(helper.make_node("Loop", ["trips", "go", "start"], ["count"], body=body))
        nodes.append(helper.make_node("Mul", ["count", "zero"], ["count_0"]))
        nodes.append(helper.make_node("Add", ["rows", "side_3"], ["plain"]))
        nodes.append(helper.make_node("Add", ["plain", "count_0"], [out_name]))
    elif variant == "slow_nms":
        # One NonMaxSuppression over SLOW_NMS_BOXES boxes that never overlap,
        # so it compares every pair: a single step that runs for seconds and
        # never looks at a request to end. The boxes start from the input, so
        # they cannot be folded away when the session is built.
        n = SLOW_NMS_BOXES
        inits_extra = [numpy_helper.from_array(np.array(n, dtype=np.float32), "n_boxes"),
                       numpy_helper.from_array(np.array(2.0, dtype=np.float32), "step"),
                       numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one_f"),
                       numpy_helper.from_array(np.array([n], dtype=np.int64), "max_out"),
                       numpy_helper.from_array(np.array([0.5], dtype=np.float32), "iou"),
                       numpy_helper.from_array(np.array([0], dtype=np.int64), "first_axis"),
                       numpy_helper.from_array(np.array([1], dtype=np.int64), "last_axis"),
                       numpy_helper.from_array(np.array([0, 1], dtype=np.int64), "lead_axes")]
        nodes.append(helper.make_node("ReduceSum", ["side_f"], ["side_sum"], keepdims=0))
        nodes.append(helper.make_node("Mul", ["side_sum", "zero"], ["start"]))
        nodes.append(helper.make_node("Mul", ["n_boxes", "step"], ["limit"]))
        nodes.append(helper.make_node("Range", ["start", "limit", "step"], ["x0"]))
        nodes.append(helper.make_node("Add", ["x0", "one_f"], ["x1"]))
        nodes.append(helper.make_node("Mul", ["x0", "zero"], ["y0"]))
        nodes.append(helper.make_node("Add", ["y0", "one_f"], ["y1"]))
        for name in ("y0", "x0", "y1", "x1"):
            nodes.append(helper.make_node("Unsqueeze", [name, "last_axis"], [name + "_c"]))
        nodes.append(helper.make_node("Concat", ["y0_c", "x0_c", "y1_c", "x1_c"], ["box_rows"], axis=1))
        nodes.append(helper.make_node("Unsqueeze", ["box_rows", "first_axis"], ["boxes"]))
        nodes.append(helper.make_node("Unsqueeze", ["y1", "lead_axes"], ["scores"]))
        nodes.append(helper.make_node("NonMaxSuppression", ["boxes", "scores", "max_out", "iou"], ["picked"]))
        nodes.append(helper.make_node("ReduceSum", ["picked"], ["picked_sum"], keepdims=0))
        nodes.append(helper.make_node("Cast", ["picked_sum"], ["picked_f"], to=TensorProto.FLOAT))
        nodes.append(helper.make_node("Mul", ["picked_f", "zero"], ["picked_0"]))
        nodes.append(helper.make_node("Add", ["rows", "side_3"], ["plain"]))
        nodes.append(helper.make_node("Add", ["plain", "picked_0"], [out_name]))
    elif variant == "rank2":
        nodes.append(helper.make_node("Add", ["rows", "side_3"], ["full"]))
        nodes.append(helper.make_node("ReduceMax", ["full"], [out_name], axes=[2], keepdims=0))
    else:
        if variant == "scores_output":
            out_name = "scores"
        nodes.append(helper.make_node("Add", ["rows", "side_3"], [out_name]))
    shape = [1, "seq"] if variant == "rank2" else [1, "seq", len(LABELS)]
    outputs = [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, shape)]
    inits = [table, zero, axes]
    if variant in ("looping", "slow_nms"):
        inits += inits_extra
    graph = helper.make_graph(nodes, "tiny_ner", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="fixture")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def bert_base_model(path, vocab=21128, hidden=768, layers=12, heads=12, ffn=3072, labels=len(LABELS)):
    rng = np.random.default_rng(7)
    inits = []
    nodes = []

    def weight(name, shape, scale=0.02):
        inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name))
        return name

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(op, ins, out, **attrs):
        nodes.append(helper.make_node(op, ins, [out], **attrs))
        return out

    def layer_norm(x, name):
        g = const(name + ".g", np.ones(hidden, dtype=np.float32))
        b = const(name + ".b", np.zeros(hidden, dtype=np.float32))
        return node("LayerNormalization", [x, g, b], name + ".out", axis=-1, epsilon=1e-12)

    def dense(x, name, n_in, n_out):
        w = weight(name + ".w", (n_in, n_out))
        b = const(name + ".b", np.zeros(n_out, dtype=np.float32))
        return node("Add", [node("MatMul", [x, w], name + ".mm"), b], name + ".out")

    const("zero_i", np.array(0, dtype=np.int64))
    const("one_i", np.array(1, dtype=np.int64))
    const("heads_shape", np.array([0, 0, heads, hidden // heads], dtype=np.int64))
    const("hidden_shape", np.array([0, 0, hidden], dtype=np.int64))
    const("scale", np.array(1.0 / np.sqrt(hidden // heads), dtype=np.float32))
    const("one_f", np.array(1.0, dtype=np.float32))
    const("half_f", np.array(0.5, dtype=np.float32))
    const("sqrt2", np.array(np.sqrt(2.0), dtype=np.float32))
    const("neg_big", np.array(-10000.0, dtype=np.float32))
    const("mask_axes", np.array([1, 2], dtype=np.int64))

    shape = node("Shape", ["input_ids"], "ids_shape")
    seq = node("Gather", [shape, "one_i"], "seq_len", axis=0)
    pos = node("Range", ["zero_i", seq, "one_i"], "positions")
    x = node("Gather", [weight("word_emb", (vocab, hidden)), "input_ids"], "emb_w", axis=0)
    x = node("Add", [x, node("Gather", [weight("pos_emb", (512, hidden)), pos], "emb_p", axis=0)], "emb_wp")
    x = node("Add", [x, node("Gather", [weight("type_emb", (2, hidden)), "token_type_ids"], "emb_t", axis=0)],
             "emb")
    x = layer_norm(x, "emb_ln")
    mask_f = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    mask_bias = node("Mul", [node("Sub", ["one_f", mask_f], "mask_inv"), "neg_big"], "mask_neg")
    mask_bias = node("Unsqueeze", [mask_bias, "mask_axes"], "mask_bias")

    for i in range(layers):
        p = f"l{i}"

        def split_heads(t, name):
            return node("Transpose", [node("Reshape", [t, "heads_shape"], name + ".r")], name + ".t",
                        perm=[0, 2, 1, 3])

        q = split_heads(dense(x, p + ".q", hidden, hidden), p + ".qh")
        k = split_heads(dense(x, p + ".k", hidden, hidden), p + ".kh")
        v = split_heads(dense(x, p + ".v", hidden, hidden), p + ".vh")
        kt = node("Transpose", [k], p + ".kt", perm=[0, 1, 3, 2])
        s = node("Mul", [node("MatMul", [q, kt], p + ".qk"), "scale"], p + ".scaled")
        s = node("Add", [s, mask_bias], p + ".masked")
        a = node("Softmax", [s], p + ".probs", axis=-1)
        c = node("MatMul", [a, v], p + ".ctx")
        c = node("Reshape", [node("Transpose", [c], p + ".ctx_t", perm=[0, 2, 1, 3]), "hidden_shape"], p + ".ctx_r")
        x = layer_norm(node("Add", [x, dense(c, p + ".o", hidden, hidden)], p + ".res1"), p + ".ln1")
        h = dense(x, p + ".ff1", hidden, ffn)
        erf = node("Erf", [node("Div", [h, "sqrt2"], p + ".h_s")], p + ".erf")
        g = node("Mul", [node("Mul", [h, "half_f"], p + ".h_half"), node("Add", [erf, "one_f"], p + ".erf1")],
                 p + ".gelu")
        x = layer_norm(node("Add", [x, dense(g, p + ".ff2", ffn, hidden)], p + ".res2"), p + ".ln2")

    node("Identity", [dense(x, "cls", hidden, labels)], "logits")
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, [1, "seq"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "seq", labels])]
    graph = helper.make_graph(nodes, "bert_base_shape", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="benchmark")
    model.ir_version = 8
    onnx.save(model, path)


def bert_base_tokenizer(vocab_size=21128):
    vocab = list(SPECIALS)
    ascii_chars = [chr(c) for c in range(33, 127)]
    vocab += ascii_chars + ["##" + c for c in ascii_chars]
    cp = 0x4E00
    while len(vocab) < vocab_size:
        vocab.append(chr(cp))
        cp += 1
    tok = tokenizer_json()
    tok["model"]["vocab"] = {t: i for i, t in enumerate(vocab)}
    return tok


def write_package(out, tokenizer, labels):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False, indent=2)
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"architectures": ["BertForTokenClassification"],
                   "id2label": {str(i): l for i, l in enumerate(labels)},
                   "label2id": {l: i for i, l in enumerate(labels)}}, f, ensure_ascii=False, indent=2)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bert-base":
        out = sys.argv[2]
        write_package(out, bert_base_tokenizer(), LABELS)
        bert_base_model(os.path.join(out, "model.onnx"))
        return
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_package(out, tokenizer_json(), LABELS)
    for variant, name in [("good", "model.onnx"), ("extra_input", "extra_input.onnx"),
                          ("scores_output", "scores_output.onnx"), ("rank2", "rank2.onnx"),
                          ("looping", "looping.onnx"), ("slow_nms", "slow_nms.onnx")]:
        onnx.save(tiny_model(variant), os.path.join(out, name))


if __name__ == "__main__":
    main()
