/*
 * Checks that a long JSON answer can be cut into parts and put together again without loss. The
 * first part is a whole JSON text in which lists or strings may be left short; each later part is
 * a pair of a path and what to append there. join plays the receiving side, and its result is
 * compared as a parsed Value, so white space and key order do not matter. segment and answer build
 * inputs full of quotes, brackets and escapes.
 */
#include "model/json_parts.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tr::model {
namespace {

// Rebuilds an answer from its parts as the page does.
Value join(const std::vector<std::string>& parts) {
  Result<Value> root = Value::parse(parts.at(0));
  EXPECT_TRUE(root.ok()) << parts.at(0);
  // Parts must be taken in order, since items and string pieces go on the end of what is already
  // there. Each walk starts again from the root, because push_back may move elements an earlier
  // pointer referred to.
  for (size_t i = 1; i < parts.size(); ++i) {
    Result<Value> part = Value::parse(parts[i]);
    EXPECT_TRUE(part.ok()) << parts[i];
    const Value::Array& pair = part->as_array();
    EXPECT_EQ(pair.size(), 2u);
    Value* at = &root.value();
    if (pair.at(1).is_string()) {
      // A piece of a long string, appended to it.
      for (const Value& step : pair.at(0).as_array()) {
        // A string step names an object member and a number step indexes a list: the path
        // ["results",0,"redactedText"] leads to the text of the first document.
        at = step.is_string() ? const_cast<Value*>(at->find(step.as_string())) : &at->as_array().at(step.as_uint());
        EXPECT_NE(at, nullptr);
      }
      EXPECT_TRUE(at->is_string());
      at->as_string() += pair.at(1).as_string();
      continue;
    }
    for (const Value& step : pair.at(0).as_array()) {
      if (step.is_string()) {
        Value* next = const_cast<Value*>(at->find(step.as_string()));
        EXPECT_NE(next, nullptr) << step.as_string();
        at = next;
      } else {
        EXPECT_LT(step.as_uint(), at->as_array().size());
        at = &at->as_array()[step.as_uint()];
      }
    }
    EXPECT_TRUE(at->is_array());
    for (const Value& item : pair.at(1).as_array()) at->push_back(item);
  }
  return std::move(root.value());
}

// The quote, backslash and brackets of orig lie inside a string, so a splitter that counted
// brackets without following strings would lose its place. For n = 1 the value reads 甲"乙\丙[{1}].
std::string segment(size_t n) {
  return "{\"type\":\"token\",\"token\":\"〔企" + std::to_string(n) + "〕\",\"orig\":\"甲\\\"乙\\\\丙[{" +
         std::to_string(n) + "}]\"}";
}

// An answer shaped like the redaction's: documents with long lists inside.
std::string answer(size_t docs, size_t segments) {
  std::string out = "{\"results\":[";
  for (size_t d = 0; d < docs; ++d) {
    if (d > 0) out += ',';
    std::string text;
    for (size_t s = 0; s < segments; ++s) text += s % 3 == 0 ? "甲\\\"\\\\" : s % 3 == 1 ? "x\\u4e2d\\ud83d\\ude00" : "😀\\n";
    out += "{\"docId\":\"d" + std::to_string(d) + "\",\"redactedText\":\"" + text + "\",\"segments\":[";
    for (size_t s = 0; s < segments; ++s) out += (s ? "," : "") + segment(s);
    out += "],\"mappings\":[],\"stats\":{\"dict\":1,\"nested\":[[1,2],[3]]}}";
  }
  out += "],\"globalMappings\":[";
  for (size_t s = 0; s < segments; ++s) out += (s ? "," : "") + segment(s);
  out += "],\"warnings\":[\"a\"],\"empty\":{},\"none\":null}";
  return out;
}

TEST(JsonPartsTest, PartsRebuildTheAnswerAndStayNearTheirSize) {
  struct Case {
    std::string json;
    size_t part_bytes;
  };
  const std::vector<Case> cases = {
      {answer(3, 400), 1024},   // several documents, each longer than a part
      {answer(1, 2000), 4096},  // one long document
      {answer(5, 3), 64},       // parts smaller than one segment
      {"[" + segment(1) + "," + segment(2) + ",[1,[2,[3,[4]]]],\"s\",7,true,null]", 8},  // a long root array
      {"  { \"a\" : [ 1 , 2 ,\n 3 ] , \"b\" : { } }  ", 4},                          // white space
      {R"({"a":["x\\","\"","\\\"]\\",{"\\":"]"}],"b":[1,2,3]})", 6},                // escapes before quotes
  };
  for (const Case& c : cases) {
    const std::vector<std::string> parts = split_json_parts(c.json, c.part_bytes);
    // Each input is longer than its part size, so a single part would mean that nothing was split.
    EXPECT_GT(parts.size(), 1u) << c.json.substr(0, 80);
    EXPECT_EQ(join(parts), Value::parse(c.json).value()) << c.json.substr(0, 80);
    for (size_t i = 1; i < parts.size(); ++i) {
      // A part holds at most one item beyond its size.
      Result<Value> part = Value::parse(parts[i]);
      ASSERT_TRUE(part.ok());
      const Value::Array& items = part->as_array().at(1).as_array();
      if (items.size() > 1) {
        EXPECT_LT(parts[i].size(), 2 * c.part_bytes + 512) << parts[i];
      }
    }
  }
}

TEST(JsonPartsTest, ShortOrMalformedTextComesBackWhole) {
  const std::vector<std::string> texts = {
      "{\"a\":[1,2,3]}",                 // within the size
      "{\"a\":[1,2,3],\"b\":\"unclosed",  // no closing quote
      "{\"a\":[1,2,3]} trailing",        // text after the value
      "{\"a\" [1,2,3,4,5,6,7,8,9]}",     // no colon
      "[1,2,3,4,5,6,7,8,9",              // unclosed
  };
  for (const std::string& t : texts) {
    // The first text is the one with 13 characters and gets a size of 64, so it stays whole for
    // being short. The others exceed the size of 4 and stay whole because they are malformed.
    const std::vector<std::string> parts = split_json_parts(t, t.size() == 13 ? 64 : 4);
    ASSERT_EQ(parts.size(), 1u) << t;
    EXPECT_EQ(parts[0], t);
  }
}

TEST(JsonPartsTest, RandomAnswersRebuildExactly) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Gives 1 to 4 documents with 0 to 59 segments, so empty lists and empty texts can occur too;
    // the part size runs from 16 to 615 bytes.
    std::string json = answer(1 + rng() % 4, rng() % 60);
    const size_t part_bytes = 16 + rng() % 600;
    EXPECT_EQ(join(split_json_parts(json, part_bytes)), Value::parse(json).value()) << part_bytes;
  }
}

TEST(JsonPartsTest, TheFirstReplyCarriesTheHeadLineAndTheFirstPart) {
  const std::string json = answer(2, 300);
  const PartedAnswer a = parted_answer(json, 42, 1000);
  const size_t nl = a.first.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The count includes the part that follows the head line in the same reply, hence one more than
  // the size of rest.
  EXPECT_EQ(a.first.substr(0, nl), "{\"ok\":true,\"parts\":" + std::to_string(a.rest.size() + 1) + ",\"answer\":42}");
  std::vector<std::string> parts = {a.first.substr(nl + 1)};
  parts.insert(parts.end(), a.rest.begin(), a.rest.end());
  EXPECT_EQ(join(parts), Value::parse(json).value());

  // An answer that fits in one part still gets the head line, so the receiver reads short and long
  // answers the same way.
  const PartedAnswer small = parted_answer("[1]", 3, 1000);
  EXPECT_EQ(small.first, "{\"ok\":true,\"parts\":1,\"answer\":3}\n[1]");
  EXPECT_TRUE(small.rest.empty());
}

}  // namespace
}  // namespace tr::model
