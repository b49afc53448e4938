// Real Word and Excel packages that this project did not write: each one is
// redacted with a word list of words from its own text, exported, checked for
// originals left in any place that holds text, and restored.
//
// The packages live outside the repository, in shared/corpus beside the
// clone (TR_OFFICE_CORPUS names another folder); the test is skipped when
// they are absent. TR_OFFICE_CORPUS_OUT names a folder to keep the exports in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/document_commands.h"
#include "formats/docx.h"
#include "formats/metadata.h"
#include "formats/original_search.h"
#include "formats/package_text.h"
#include "formats/picture_text.h"
#include "formats/unicode_text.h"
#include "formats/xlsx.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"
#include "model/json.h"
#include "redactor/dictionary.h"
#include "redactor/engine.h"
#include "restore/apply_mapping.h"
#include "restore/restore.h"
#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("TR_OFFICE_CORPUS")) return env;
  return std::filesystem::path(TR_SOURCE_DIR) / ".." / "shared" / "corpus";
}

struct CorpusFile {
  std::filesystem::path path;
  std::string ext;
  std::vector<std::string> terms;
};

std::vector<CorpusFile> corpus_files(const std::filesystem::path& dir) {
  std::vector<CorpusFile> out;
  Result<model::Value> list = model::Value::parse(tr::testing::read_test_file(dir / "office.json"));
  EXPECT_TRUE(list.ok() && list->is_array());
  if (!list.ok() || !list->is_array()) return out;
  for (const model::Value& item : list->as_array()) {
    CorpusFile f;
    f.path = dir / item.find("file")->as_string();
    f.ext = f.path.extension() == ".docx" ? "docx" : "xlsx";
    for (const model::Value& t : item.find("terms")->as_array()) f.terms.push_back(t.as_string());
    out.push_back(std::move(f));
  }
  return out;
}

bool is_zip_archive(std::string_view bytes) { return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// The places of a package that still hold one of `words`, as "part: word":
// the values of its XML parts, the bytes of its other parts (UTF-8,
// UTF-16LE, GB18030; "[Content_Types].xml" holds only content types), and
// the same within the packages embedded in it, named "outer/inner".
void collect_places(const formats::ZipReader& zip, const std::string& prefix, const std::vector<std::string>& words,
                    int depth, std::vector<std::string>* found) {
  for (uint64_t i = 0; i < zip.entry_count(); ++i) {
    const std::string name = *zip.entry_name(i);
    if (zip.is_duplicate(i) || formats::is_directory_entry_name(name) || name == "[Content_Types].xml") continue;
    Result<std::string> bytes = zip.read_bytes(i);
    if (!bytes.ok()) continue;
    if (formats::is_xml_text_entry(name) && formats::is_valid_utf8(*bytes)) {
      Status scanned = formats::for_each_text_value(name, *bytes, [&](std::string_view value) {
        for (const std::string& w : words) {
          if (value.find(w) != std::string_view::npos) found->push_back(prefix + name + ": " + w);
        }
        return true;
      });
      if (!scanned.ok() && name.ends_with(".vml")) {
        // A legacy drawing the XML reader refuses is carried over as it is:
        // its bytes hold no word in any encoding.
        if (std::optional<std::string> w = formats::OriginalBytesSearch(words).find_in(*bytes)) {
          found->push_back(prefix + name + ": " + *w);
        }
        continue;
      }
      EXPECT_TRUE(scanned.ok()) << prefix + name;
      continue;
    }
    if (is_zip_archive(*bytes) && depth < 4) {
      Result<formats::ZipReader> inner = formats::ZipReader::open_bytes(*bytes, "");
      if (inner.ok()) {
        collect_places(*inner, prefix + name + "/", words, depth + 1, found);
        continue;
      }
    }
    // Binary parts, searched as the export searches them (pictures only in
    // their text chunks).
    if (std::optional<std::vector<formats::PictureChunk>> chunks = formats::picture_text_chunks(*bytes)) {
      for (const formats::PictureChunk& chunk : *chunks) {
        if (std::optional<std::string> w = formats::OriginalBytesSearch(words, formats::kPictureTextConditions)
                                               .find_in(chunk.bytes)) {
          found->push_back(prefix + name + ": " + *w);
        }
      }
      continue;
    }
    const formats::OriginalBytesSearch binary(words, formats::kBinaryPartConditions);
    if (std::optional<std::string> w = binary.find_in(*bytes)) {
      found->push_back(prefix + name + ": " + *w);
    }
  }
}

std::vector<std::string> places_holding(const std::filesystem::path& package, const std::vector<std::string>& words) {
  std::vector<std::string> found;
  Result<formats::ZipReader> zip = formats::ZipReader::open(package, "", "");
  EXPECT_TRUE(zip.ok());
  if (!zip.ok()) return {"unreadable package"};
  collect_places(*zip, "", words, 0, &found);
  return found;
}

// The original and the part a refusal of the final check names
// ("脱敏校验失败：「{found}」仍在 {kind}（{part}）"); none for another error.
std::optional<std::pair<std::string, std::string>> refused_original(const std::string& error) {
  const std::string open = "脱敏校验失败：「";
  const std::string close = "」仍在 ";
  const size_t end = error.find(close);
  const size_t part = error.rfind("（");
  if (error.rfind(open, 0) != 0 || end == std::string::npos || part == std::string::npos || part < end ||
      !error.ends_with("）")) {
    return std::nullopt;
  }
  return std::pair{error.substr(open.size(), end - open.size()),
                   error.substr(part + 3, error.size() - part - 3 - 3)};
}

// True when `error` names a real original: a word of the word list, or a
// text the word list or the rules find, that the named part of `source`
// holds (an entry of an embedded package named "outer/inner").
bool names_a_real_original(const std::filesystem::path& source, const std::string& error,
                           const std::vector<std::string>& words, const formats::TextFinder& finder) {
  std::optional<std::pair<std::string, std::string>> named = refused_original(error);
  if (!named) return false;
  const auto& [found, part] = *named;
  if (std::find(words.begin(), words.end(), found) == words.end() && finder(found, true) != found) return false;
  Result<formats::ZipReader> zip = formats::ZipReader::open(source, "", "");
  if (!zip.ok()) return false;
  std::string rest = part;
  for (int depth = 0; depth < 5; ++depth) {
    // The longest entry name that the rest starts with.
    std::optional<uint64_t> index;
    size_t length = 0;
    for (uint64_t i = 0; i < zip->entry_count(); ++i) {
      const std::string name = *zip->entry_name(i);
      if (rest == name || (rest.rfind(name + "/", 0) == 0 && name.size() > length)) {
        index = i;
        length = name.size();
        if (rest == name) break;
      }
    }
    if (!index) return false;
    Result<std::string> bytes = zip->read_bytes(*index);
    if (!bytes.ok()) return false;
    if (rest == *zip->entry_name(*index)) {
      std::string resolved;
      if (formats::xml::append_resolved_leaving_out_entities(*bytes, &resolved).ok() &&
          resolved.find(found) != std::string::npos) {
        return true;
      }
      return formats::OriginalBytesSearch({found}).find_in(*bytes).has_value();
    }
    rest = rest.substr(length + 1);
    Result<formats::ZipReader> inner = formats::ZipReader::open_bytes(*bytes, "");
    if (!inner.ok()) return false;
    zip = std::move(inner);
  }
  return false;
}

// The attribute values of every XML part of `package` that are markup (not
// in the table of text attributes), as "part: <element attribute=value>",
// sorted. Left out: the thumbnail's relationship (a redacted export drops
// it) and what a rewrite adds to a changed value (a `t` keeping its spaces,
// the type of a cell that became text).
std::vector<std::string> markup_values(const std::filesystem::path& package) {
  std::vector<std::string> out;
  Result<formats::ZipReader> zip = formats::ZipReader::open(package, "", "");
  if (!zip.ok()) return {"unreadable package"};
  for (uint64_t i = 0; i < zip->entry_count(); ++i) {
    std::string name = *zip->entry_name(i);
    if (!formats::is_xml_text_entry(name) || name == "_rels/.rels") continue;
    Result<std::string> text = zip->read_text(i);
    if (!text.ok()) continue;
    formats::xml::Reader reader(*text);
    std::vector<std::string_view> open;
    std::vector<std::string> values;
    std::string mark;  // the prefix of the marks of cells turned into text
    bool whole = true;
    for (;;) {
      Result<formats::xml::Event> ev = reader.next();
      if (!ev.ok()) {
        whole = false;  // carried over as it is
        break;
      }
      if (ev->kind == formats::xml::EventKind::kEnd) break;
      if (ev->kind == formats::xml::EventKind::kEndTag && !open.empty()) open.pop_back();
      if (ev->kind != formats::xml::EventKind::kStartTag && ev->kind != formats::xml::EventKind::kEmptyTag) continue;
      const std::string_view element = formats::xml::local_name(ev->name);
      const std::vector<formats::xml::Attribute> attributes = formats::xml::parse_attributes(ev->attributes);
      // The marks of cells turned into text, and their declarations, are
      // the export's own.
      if (open.empty()) {
        for (const formats::xml::Attribute& a : attributes) {
          if (a.raw_value == formats::kConvertedCellNamespace) mark = std::string(a.name.substr(6));
        }
      }
      for (const formats::xml::Attribute& a : attributes) {
        const std::string_view attribute = formats::xml::local_name(a.name);
        if (formats::attribute_holds_text(ev->name, a.name, name.ends_with(".rels"), true,
                                          open.empty() ? "" : open.back()) ||
            (element == "t" && a.name == "xml:space") || (element == "c" && a.name == "t")) {
          continue;
        }
        std::string value(a.raw_value);
        if (!mark.empty()) {
          if (a.name.starts_with(mark) || a.name.starts_with("xmlns:" + mark)) continue;
          if (attribute == "Ignorable") {
            if (value == mark) continue;
            if (value.ends_with(" " + mark)) value.resize(value.size() - mark.size() - 1);
          }
        }
        values.push_back(name + ": <" + std::string(ev->name) + " " + std::string(a.name) + "=" + value + ">");
      }
      if (ev->kind == formats::xml::EventKind::kStartTag) open.push_back(element);
    }
    if (whole) out.insert(out.end(), values.begin(), values.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every cell of a workbook that holds a value, as "sheet part!ref" ->
// "type:value": "n" numbers (in their shortest form), "s" text (shared,
// inline or a formula's string), "b", "e", "d" as stored.
std::map<std::string, std::string> workbook_cells(const std::filesystem::path& package) {
  std::map<std::string, std::string> cells;
  Result<formats::ZipReader> zip = formats::ZipReader::open(package, "", "");
  if (!zip.ok()) return {{"", "unreadable package"}};
  using formats::xml::EventKind;
  std::vector<std::string> shared;
  if (std::optional<uint64_t> sst = zip->find("xl/sharedStrings.xml")) {
    std::string text = *zip->read_text(*sst);
    formats::xml::Reader reader(text);
    bool in_t = false;
    for (Result<formats::xml::Event> ev = reader.next(); ev.ok() && ev->kind != EventKind::kEnd; ev = reader.next()) {
      const std::string_view local = formats::xml::local_name(ev->name);
      if (ev->kind == EventKind::kStartTag && local == "si") shared.emplace_back();
      if (ev->kind == EventKind::kEmptyTag && local == "si") shared.emplace_back();
      if (local == "t") in_t = ev->kind == EventKind::kStartTag;
      if (ev->kind == EventKind::kText && in_t && !shared.empty()) {
        (void)formats::xml::append_resolved_leaving_out_entities(ev->text, &shared.back());
      }
    }
  }
  for (uint64_t i = 0; i < zip->entry_count(); ++i) {
    const std::string name = *zip->entry_name(i);
    if (!formats::is_xlsx_sheet_part(name)) continue;
    std::string text = *zip->read_text(i);
    formats::xml::Reader reader(text);
    std::string ref, type, value;
    std::string_view open;
    bool in_cell = false;
    for (Result<formats::xml::Event> ev = reader.next(); ev.ok() && ev->kind != EventKind::kEnd; ev = reader.next()) {
      const std::string_view local = formats::xml::local_name(ev->name);
      if ((ev->kind == EventKind::kStartTag || ev->kind == EventKind::kEmptyTag) && local == "c") {
        ref.clear();
        type.clear();
        value.clear();
        for (const formats::xml::Attribute& a : formats::xml::parse_attributes(ev->attributes)) {
          if (a.name == "r") ref = a.raw_value;
          if (a.name == "t") type = a.raw_value;
        }
        in_cell = ev->kind == EventKind::kStartTag;
      } else if (ev->kind == EventKind::kStartTag) {
        open = local;
      } else if (ev->kind == EventKind::kText && in_cell && (open == "v" || open == "t")) {
        (void)formats::xml::append_resolved_leaving_out_entities(ev->text, &value);
      } else if (ev->kind == EventKind::kEndTag) {
        open = {};
        if (local != "c" || !in_cell) continue;
        in_cell = false;
        if (value.empty()) continue;
        std::string shown;
        if (type == "s") {
          size_t index = std::stoul(value);
          shown = "s:" + (index < shared.size() ? shared[index] : "?");
        } else if (type == "inlineStr" || type == "str") {
          shown = "s:" + value;
        } else if (type.empty() || type == "n") {
          shown = "n:" + formats::shown_number(value);
        } else {
          shown = type + ":" + value;
        }
        cells[name + "!" + ref] = shown;
      }
    }
  }
  return cells;
}

// Redacts `f` with its terms as word list, exports it (scrubbed and not) and
// restores each export.
void export_and_restore(const CorpusFile& f, const std::filesystem::path& out) {
  SCOPED_TRACE(f.path.filename().string());
  const model::RuleConfig rules;
  const redactor::TextSet whitelist;
  Result<model::LoadedDocument> doc = load_document(f.path.string());
  ASSERT_TRUE(doc.ok()) << doc.error();

  std::string word_list;
  for (const std::string& t : f.terms) word_list += t + "\n";
  model::RedactBatchResult redacted = redactor::redact_text(
      {model::DocInput{"d1", doc->name, doc->content}}, {}, redactor::parse_dict_raw(word_list, {}), rules,
      /*offline_models_on=*/false, /*heuristic_flag=*/false, {}, {});
  ASSERT_EQ(redacted.results.size(), 1u);
  const std::vector<model::MappingEntry>& mappings = redacted.results[0].mappings;
  std::vector<std::string> words;
  for (const model::MappingEntry& m : mappings) {
    if (m.source == model::MatchSource::kDict) words.push_back(m.orig);
  }

  for (bool scrub : {true, false}) {
    SCOPED_TRACE(scrub ? "scrubbed" : "not scrubbed");
    const std::string stem = f.path.stem().string() + (scrub ? "_s" : "_n");
    formats::OfficeExportOptions options{.scrub = scrub, .redacted = true};
    options.originals = export_originals(mappings, whitelist);
    options.finder = export_finder(word_list, rules, {}, mappings);
    const formats::SegmentTransform transform = restore::apply_mapping_closure(mappings, rules, whitelist);
    Result<std::filesystem::path> written =
        export_document(f.path.string(), f.ext, "", transform, out, stem, f.ext, options);
    if (!written.ok() && names_a_real_original(f.path, written.error(), words, options.finder)) {
      // An original in a part that cannot be rewritten (a VBA project, an
      // OLE object, a bookmark name), or text the detection never read (a
      // document property when not scrubbed, a tracked deletion) that the
      // word list or the rules find, fails the export, and no file is left.
      EXPECT_FALSE(std::filesystem::exists(out / (stem + "." + f.ext)));
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(places_holding(*written, words), std::vector<std::string>{});
    // Markup is never rewritten (the scrub empties properties as well).
    if (!scrub) {
      EXPECT_EQ(markup_values(*written), markup_values(f.path));
    }

    // A scrubbed export has lost the names of people by design, and the
    // folders it was saved in or took its template from; the other one
    // must give the whole text back.
    if (scrub) {
      Result<formats::ZipReader> zip = formats::ZipReader::open(*written, "", "");
      ASSERT_TRUE(zip.ok());
      if (std::optional<uint64_t> book = zip->find("xl/workbook.xml")) {
        EXPECT_EQ(formats::saved_folder_path(*zip->read_text(*book)), "");
      }
      if (std::optional<uint64_t> rels = zip->find("word/_rels/settings.xml.rels")) {
        const std::string target = formats::attached_template_path(*zip->read_text(*rels));
        EXPECT_EQ(target.find_first_of("/\\"), std::string::npos) << target;
      }
      continue;
    }
    const std::filesystem::path restored = out / ("restored_" + written->filename().string());
    const formats::SegmentTransform restore = restore::restore_text_closure("d1", mappings, false);
    // As a restored export writes it: properties scrubbed, comments whole.
    const formats::OfficeExportOptions restored_options{
        .scrub = true, .scrub_properties_only = true, .restore_numbers = true};
    Status back = f.ext == "docx" ? formats::write_docx(*written, restored, restore, restored_options)
                                  : formats::write_xlsx(*written, restored, restore, restored_options);
    ASSERT_TRUE(back.ok()) << back.error();
    Result<model::LoadedDocument> again = load_document(restored.string());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->content, doc->content);
    // Every cell comes back with its value and its type.
    if (f.ext == "xlsx") {
      EXPECT_EQ(workbook_cells(restored), workbook_cells(f.path));
    }
  }
}

TEST(OfficeCorpusTest, RedactedExportsHoldNoOriginalAndRestoreTheText) {
  const std::filesystem::path dir = corpus_dir();
  if (!std::filesystem::exists(dir / "office.json")) {
    GTEST_SKIP() << "no document corpus at " << dir.string();
  }
  tr::testing::TempDir out;
  // TR_OFFICE_CORPUS_OUT keeps the exports in a folder of its own, for
  // opening them in an office suite by hand.
  const char* keep = std::getenv("TR_OFFICE_CORPUS_OUT");
  for (const CorpusFile& f : corpus_files(dir)) export_and_restore(f, keep ? std::filesystem::path(keep) : out.path());
}

}  // namespace
}  // namespace tr::commands
