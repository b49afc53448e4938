#include "formats/package_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/display_units.h"
#include "base/os_error.h"
#include "formats/metadata.h"
#include "formats/original_search.h"
#include "formats/picture_text.h"
#include "formats/unicode_text.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"

namespace tr::formats::internal {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The package-level parts that the root relationships name, with their
// usual names as defaults.
struct PackageParts {
  std::set<std::string, std::less<>> core{"docProps/core.xml"};
  std::set<std::string, std::less<>> app{"docProps/app.xml"};
  std::set<std::string, std::less<>> custom{"docProps/custom.xml"};
  std::set<std::string, std::less<>> thumbnails;
};

std::string part_name_of_target(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  return std::string(target);
}

PackageParts find_package_parts(const ZipReader& reader) {
  PackageParts parts;
  for (uint64_t i = 0; i < reader.entry_count(); ++i) {
    Result<std::string> name = reader.entry_name(i);
    if (name.ok() && name->rfind("docProps/thumbnail", 0) == 0) parts.thumbnails.insert(*name);
  }
  std::optional<uint64_t> rels = reader.find("_rels/.rels");
  if (!rels) return parts;
  Result<std::string> text = reader.read_text(*rels);
  if (!text.ok()) return parts;
  xml::Reader xml_reader(*text);
  for (;;) {
    Result<xml::Event> ev = xml_reader.next();
    if (!ev.ok() || ev->kind == xml::EventKind::kEnd) break;
    if (ev->kind != xml::EventKind::kStartTag && ev->kind != xml::EventKind::kEmptyTag) continue;
    std::string type;
    std::string target;
    bool external = false;
    for (const xml::Attribute& a : xml::parse_attributes(ev->attributes)) {
      std::string_view local = xml::local_name(a.name);
      Result<std::string> value = xml::resolve_references(a.raw_value);
      if (!value.ok()) continue;
      if (local == "Type") type = *value;
      if (local == "Target") target = *value;
      if (local == "TargetMode") external = *value == "External";
    }
    if (external || target.empty()) continue;
    std::string part = part_name_of_target(target);
    if (ends_with(type, "/core-properties")) parts.core.insert(part);
    if (ends_with(type, "/extended-properties")) parts.app.insert(part);
    if (ends_with(type, "/custom-properties")) parts.custom.insert(part);
    if (ends_with(type, "/thumbnail")) parts.thumbnails.insert(part);
  }
  return parts;
}

// `xml_text` without the elements named `element` whose `attribute` names
// one of `parts` (the thumbnail's relationship and content-type override).
Result<std::string> drop_references(std::string_view xml_text, std::string_view element,
                                    std::string_view attribute, const std::set<std::string, std::less<>>& parts) {
  std::string out;
  out.reserve(xml_text.size());
  xml::Reader reader(xml_text);
  int skipping = 0;
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok()) return Error(ev.error());
    if (ev->kind == xml::EventKind::kEnd) break;
    if (skipping > 0) {
      if (ev->kind == xml::EventKind::kStartTag) ++skipping;
      if (ev->kind == xml::EventKind::kEndTag) --skipping;
      continue;
    }
    if ((ev->kind == xml::EventKind::kStartTag || ev->kind == xml::EventKind::kEmptyTag) &&
        xml::local_name(ev->name) == element) {
      bool dropped = false;
      for (const xml::Attribute& a : xml::parse_attributes(ev->attributes)) {
        if (xml::local_name(a.name) != attribute) continue;
        Result<std::string> value = xml::resolve_references(a.raw_value);
        dropped = value.ok() && parts.count(part_name_of_target(*value)) > 0;
      }
      if (dropped) {
        if (ev->kind == xml::EventKind::kStartTag) skipping = 1;
        continue;
      }
    }
    xml::append_event(*ev, &out);
  }
  return out;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The transform of a redacted export with the texts it left unchanged
// remembered. That transform (the mapping's) is a pure function of the text,
// so a text known unchanged needs no second call: attribute values and
// unchanged paragraphs repeat, and the final check of every written entry
// passes each value through the transform once more, where all but the
// changed values are known by then. Every value is still checked.
SegmentTransform remembering_unchanged(const SegmentTransform& transform) {
  auto unchanged = std::make_shared<std::unordered_set<std::string, TextHash, std::equal_to<>>>();
  return [transform, unchanged](std::string_view text) {
    if (unchanged->find(text) != unchanged->end()) return std::string(text);
    std::string out = transform(text);
    if (out == text) unchanged->emplace(text);
    return out;
  };
}

// The finder of a redacted export with the texts it found nothing in
// remembered: values repeat across a package, and the finder runs the whole
// word list and every rule.
TextFinder remembering_clean(const TextFinder& finder) {
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  auto clean = std::make_shared<std::pair<TextSet, TextSet>>();  // without rules, with them
  return [finder, clean](std::string_view text, bool with_rules) -> std::optional<std::string> {
    TextSet& known = with_rules ? clean->second : clean->first;
    if (known.find(text) != known.end()) return std::nullopt;
    std::optional<std::string> found = finder(text, with_rules);
    if (!found) known.emplace(text);
    return found;
  };
}

// False when `text` holds none of the names under which scrub_person_names
// finds people (author and initials attributes and elements, user ids,
// display names).
bool may_name_people(std::string_view text) {
  for (std::string_view word :
       {"author", "initials", "userId", "userName", "displayName", "DisplayName", "customWorkbookView"}) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The scrubbing of one XML part before its text is transformed.
Result<std::string> scrub_part(std::string_view name, std::string text, const PackageParts& parts,
                               bool properties_only) {
  if (parts.core.count(name)) {
    Result<std::string> scrubbed = scrub_core_properties(text);
    if (!scrubbed.ok()) return scrubbed;
    text = std::move(*scrubbed);
  } else if (parts.app.count(name)) {
    Result<std::string> scrubbed = scrub_app_properties(text);
    if (!scrubbed.ok()) return scrubbed;
    text = std::move(*scrubbed);
  } else if (parts.custom.count(name)) {
    Result<std::string> scrubbed = scrub_custom_properties(text);
    if (!scrubbed.ok()) return scrubbed;
    text = std::move(*scrubbed);
  }
  if (properties_only) return text;
  // The folders a workbook was saved in and a template came from name
  // their owner as well.
  Result<std::string> without_paths = scrub_saved_paths(name, text);
  if (!without_paths.ok()) return without_paths;
  return scrub_person_names(name, *without_paths);
}

// A VML drawing part (comment shapes, form controls, header images).
bool is_legacy_drawing(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".vml";
}

// True when the XML reader reads `content` to its end.
bool readable_xml(std::string_view content) {
  if (!is_valid_utf8(content)) return false;
  xml::Reader reader(content);
  for (;;) {
    Result<xml::Event> ev = xml::next_in_whole_document(reader);
    if (!ev.ok()) return false;
    if (ev->kind == xml::EventKind::kEnd) return true;
  }
}

}  // namespace

std::string format_entry_read_error(std::string_view name, std::string_view error) {
  std::string out = "读取 ";
  out.append(name);
  out.append(" 失败: ");
  out.append(error);
  return out;
}

namespace {

// How deep packages embedded in packages are rewritten; the top package is
// at depth 0.
constexpr int kMaxEmbeddingDepth = 4;
// How many embedded packages one export rewrites in all: a small file can
// hold thousands of them (18 at each of four levels are over 100,000).
constexpr size_t kMaxEmbeddedPackages = 1000;

bool no_text_part(std::string_view) { return false; }

// Slides, notes and the other parts of a presentation are rewritten as any
// XML part is: their paragraphs as units.
constexpr PackageKind kPptxKind{"PPTX", &no_text_part, nullptr, false};

// The kind of an embedded Word, Excel or PowerPoint package, by its name.
const PackageKind* embedded_package_kind(std::string_view name) {
  for (std::string_view ext : {".docx", ".docm", ".dotx", ".dotm"}) {
    if (ends_with_ascii_nocase(name, ext)) return &kDocxPackageKind;
  }
  for (std::string_view ext : {".xlsx", ".xlsm", ".xltx", ".xltm"}) {
    if (ends_with_ascii_nocase(name, ext)) return &kXlsxPackageKind;
  }
  for (std::string_view ext : {".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm"}) {
    if (ends_with_ascii_nocase(name, ext)) return &kPptxKind;
  }
  return nullptr;
}

bool is_zip_archive(std::string_view bytes) { return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// What one package copy works with; `prefix` names the enclosing embedded
// packages ("word/embeddings/a.docx/") in the messages.
struct CopyContext {
  const SegmentTransform& transform;
  const OfficeExportOptions& options;
  // Null when not searched: every form of the originals (parts that hold
  // text, as a legacy drawing does); the originals under the conditions of
  // binary parts, of the text chunks of pictures and of markup values.
  const OriginalBytesSearch* originals;
  const OriginalBytesSearch* binary_originals;
  const OriginalBytesSearch* picture_originals;
  const OriginalBytesSearch* markup_originals;
  const OriginalBytesSearch* literal_originals;  // in the string literals of formulas
  const OriginalBytesSearch* text_file_originals;  // in embedded text files
  const PackageKind* kind;
  int depth;
  std::string prefix;
  const TextFinder* finder;  // options.finder, remembering the texts it found nothing in
  size_t* embedded;          // the embedded packages rewritten so far, at every depth
  const OriginalBytesSearch* tokens = nullptr;  // a restored export's options.tokens; null: not searched
};

std::string too_many_embedded_error(std::string_view part) {
  return "嵌入的文档超过 " + std::to_string(kMaxEmbeddedPackages) + " 个，无法导出: " + std::string(part);
}

std::string content_budget_error(uint64_t budget, std::string_view part) {
  return "文档（含嵌入的文档）解压后共超过 " + byte_size_text(budget) + "，无法导出: " + std::string(part);
}

// Whether `bytes` are a text file: valid UTF-8 without NUL bytes.
bool is_text_file(std::string_view bytes) {
  return !bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) == nullptr && is_valid_utf8(bytes);
}

// The original a part that is not read as XML still holds, and its kind:
// a picture only in its text chunks, a text file (what a person reads in
// it) for every original, any other part under the conditions of binary
// parts, the keys of a PDF's dictionaries aside where it holds one. None
// when it holds none.
std::optional<std::pair<std::string, std::string_view>> original_in_binary(std::string_view name,
                                                                           std::string_view bytes,
                                                                           const CopyContext& ctx) {
  if (std::optional<std::vector<PictureChunk>> chunks = picture_text_chunks(bytes)) {
    for (const PictureChunk& chunk : *chunks) {
      const OriginalBytesSearch* search = chunk.text ? ctx.picture_originals : ctx.binary_originals;
      if (search == nullptr) continue;
      if (std::optional<std::string> found = search->find_in(chunk.bytes)) {
        return std::pair{std::move(*found), binary_part_kind(name, true)};
      }
    }
    return std::nullopt;
  }
  const bool pdf = bytes.find("%PDF-") != std::string_view::npos;
  if (!pdf && ctx.text_file_originals != nullptr && is_text_file(bytes)) {
    if (std::optional<std::string> found = ctx.text_file_originals->find_in(bytes)) {
      return std::pair{std::move(*found), binary_part_kind(name, false)};
    }
  }
  if (ctx.binary_originals == nullptr) return std::nullopt;
  std::optional<std::string> found =
      pdf ? ctx.binary_originals->in_pdf().find_in(bytes) : ctx.binary_originals->find_in(bytes);
  if (found) return std::pair{std::move(*found), binary_part_kind(name, false)};
  return std::nullopt;
}

// The refusal of a part a restored export cannot rewrite that still holds
// one of its tokens; none when it holds none.
std::optional<std::string> token_left_error(std::string_view bytes, const CopyContext& ctx, std::string_view shown) {
  if (ctx.tokens == nullptr) return std::nullopt;
  std::optional<std::string> found;
  if (std::optional<std::vector<PictureChunk>> chunks = picture_text_chunks(bytes)) {
    for (size_t i = 0; i < chunks->size() && !found; ++i) found = ctx.tokens->find_in((*chunks)[i].bytes);
  } else {
    found = ctx.tokens->find_in(bytes);
  }
  if (!found) return std::nullopt;
  return "还原失败: " + std::string(shown) + " 无法还原，其中仍有占位符 " + *found;
}

// The refusal of a part that still holds `found`; every part of an
// embedded package is of the kind "嵌入文档".
std::string left_original_error(const CopyContext& ctx, std::string_view found, std::string_view kind,
                                std::string_view shown) {
  return left_behind_error(found, ctx.depth > 0 ? std::string_view("嵌入文档") : kind, shown);
}

// Whether the entry `name` of a package of `kind` is an XML part that the
// copy holds in memory as text and rewrites. The reader's bounds, the
// content budget and the copy all ask this one question.
bool held_as_text(const PackageKind& kind, std::string_view name) {
  return !is_directory_entry_name(name) &&
         (kind.is_text_part(name) || is_xml_text_entry(name) || name == "[Content_Types].xml");
}

Result<ZipReader> open_package(const std::filesystem::path* source, std::string* bytes, const PackageKind& kind) {
  const std::string label(kind.label);
  // The XML parts and embedded packages are decompressed into memory, and
  // count towards the reader's bounds; the others are carried over in their
  // compressed form (a redacted export reads them one at a time to search
  // them).
  auto in_memory = [&kind](std::string_view name) {
    return held_as_text(kind, name) || (!is_directory_entry_name(name) && embedded_package_kind(name) != nullptr);
  };
  if (source != nullptr) {
    return ZipReader::open(*source, "打开源 " + label + " 失败: ", "解压源 " + label + " 失败: ", in_memory);
  }
  return ZipReader::open_bytes(std::move(*bytes), "解压源 " + label + " 失败: ", in_memory);
}

Status copy_package(const ZipReader& reader, ZipWriter* writer, const CopyContext& ctx,
                    std::vector<std::pair<uint64_t, std::string>>* copied);

// Whether the copy reads the parts it carries over (neither XML nor an
// embedded package) to search them: a redacted export for its originals, a
// restored one for its tokens. What it reads counts in the export's budget.
bool searches_bytes(const CopyContext& ctx) {
  return ctx.tokens != nullptr ||
         (ctx.options.redacted && (ctx.binary_originals != nullptr || ctx.picture_originals != nullptr));
}

// Adds to `spent` what the copy of the package of `reader` will decompress
// and search: its XML parts, the parts it searches as bytes (searches_bytes),
// and each embedded package it rewrites with all that one holds, by the
// sizes the entries declare (a read never goes past them). It fails, before
// any of that work, when the sum passes options.content_budget, naming the
// part at which it does (in an embedded package: that package), and when
// more than kMaxEmbeddedPackages embedded packages would be rewritten. A
// package hostile to the export (many parts each compressed very highly,
// at any depth) is refused here. A package that cannot be opened is left
// to the copy, which fails on it with its reason.
Status spend_content_budget(const ZipReader& reader, const CopyContext& ctx, uint64_t* spent, size_t* embedded) {
  const uint64_t budget = ctx.options.content_budget;
  const bool bytes_searched = searches_bytes(ctx);
  for (uint64_t i = 0; i < reader.entry_count(); ++i) {
    Result<std::string> name = reader.entry_name(i);
    if (!name.ok() || reader.is_duplicate(i) || is_directory_entry_name(*name)) continue;
    const PackageKind* inner_kind = embedded_package_kind(*name);
    if (!held_as_text(*ctx.kind, *name) && inner_kind == nullptr && !bytes_searched) continue;  // carried over compressed
    const std::string shown = ctx.prefix + *name;
    const uint64_t size = reader.declared_size(i);
    if (size > budget - std::min(budget, *spent)) {
      const std::string_view part = ctx.depth > 0 ? std::string_view(ctx.prefix).substr(0, ctx.prefix.size() - 1)
                                                  : std::string_view(shown);
      return Error(content_budget_error(budget, part));
    }
    *spent += size;
    if (inner_kind == nullptr || ctx.depth + 1 > kMaxEmbeddingDepth) continue;
    Result<std::string> bytes = reader.read_bytes(i);
    if (!bytes.ok() || !is_zip_archive(*bytes)) continue;
    if (++*embedded > kMaxEmbeddedPackages) return Error(too_many_embedded_error(shown));
    Result<ZipReader> inner = open_package(nullptr, &*bytes, *inner_kind);
    if (!inner.ok()) continue;
    CopyContext inner_ctx = ctx;
    inner_ctx.depth = ctx.depth + 1;
    inner_ctx.prefix = shown + "/";
    inner_ctx.kind = inner_kind;
    TR_RETURN_IF_ERROR(spend_content_budget(*inner, inner_ctx, spent, embedded));
  }
  return Status::Ok();
}

// The rewritten bytes of the package `bytes` embedded as `name`. The
// rewritten package is read back as the reader of a later export would: one
// it refuses (an entry deflated past the reader's ratio bound) is not written.
Result<std::string> rewrite_embedded(std::string_view name, std::string bytes, const CopyContext& outer,
                                     const PackageKind& kind) {
  Result<ZipReader> reader = open_package(nullptr, &bytes, kind);
  if (!reader.ok()) return Error(outer.prefix + std::string(name) + ": " + reader.error());
  Result<ZipWriter> writer = ZipWriter::create();
  if (!writer.ok()) return Error("写入 " + outer.prefix + std::string(name) + " 失败: " + writer.error());
  CopyContext inner = outer;
  inner.depth = outer.depth + 1;
  inner.prefix = outer.prefix + std::string(name) + "/";
  inner.kind = &kind;
  std::vector<std::pair<uint64_t, std::string>> copied;
  TR_RETURN_IF_ERROR(copy_package(*reader, &*writer, inner, &copied));
  Result<std::string> finished = writer->finish();
  if (!finished.ok()) {
    for (const auto& [index, entry] : copied) {
      Status sound = reader->verify(index);
      if (!sound.ok()) return Error(format_entry_read_error(inner.prefix + entry, sound.error()));
    }
    return Error("写入 " + outer.prefix + std::string(name) + " 失败: " + finished.error());
  }
  std::string copy = *finished;
  if (Result<ZipReader> back = open_package(nullptr, &copy, kind); !back.ok()) {
    return Error("导出后的嵌入文档 " + outer.prefix + std::string(name) + " 无法再被读取，已拒绝导出: " + back.error());
  }
  return std::move(*finished);
}

Status copy_package(const ZipReader& reader, ZipWriter* writer, const CopyContext& ctx,
                    std::vector<std::pair<uint64_t, std::string>>* copied) {
  const SegmentTransform& transform = ctx.transform;
  const OfficeExportOptions& options = ctx.options;
  const PackageKind& kind = *ctx.kind;
  const PackageParts parts = find_package_parts(reader);
  for (uint64_t i = 0; i < reader.entry_count(); ++i) {
    Result<std::string> name = reader.entry_name(i);
    if (!name.ok()) return Error(name.error());
    // A later entry of a name already written is not what readers of the
    // package see; a package never gets two entries of one name.
    if (reader.is_duplicate(i)) continue;
    const std::string shown = ctx.prefix + *name;
    if (is_directory_entry_name(*name)) {
      Status added = writer->add_directory(*name);
      if (!added.ok()) return Error("写入 " + shown + " 失败: " + added.error());
      continue;
    }
    // The thumbnail shows the first page as it was, originals included.
    if (options.redacted && parts.thumbnails.count(*name)) continue;
    if (!held_as_text(kind, *name)) {
      const PackageKind* embedded = embedded_package_kind(*name);
      if (embedded != nullptr || searches_bytes(ctx)) {
        Result<std::string> bytes = reader.read_bytes(i);
        if (!bytes.ok()) return Error(format_entry_read_error(shown, bytes.error()));
        if (embedded != nullptr && is_zip_archive(*bytes)) {
          if (ctx.depth + 1 > kMaxEmbeddingDepth) {
            // Too deep to rewrite: a redacted export cannot vouch for it,
            // and a restored one would leave its tokens.
            if (options.redacted) return Error("脱敏校验失败: " + shown + " 嵌套过深，无法检查其中的原文");
            return Error(shown + " 嵌套过深，无法处理其中的文字");
          }
          if (++*ctx.embedded > kMaxEmbeddedPackages) return Error(too_many_embedded_error(shown));
          // An embedded package that cannot be rewritten fails the export:
          // a redacted one cannot vouch for it, and a restored one would
          // carry its tokens over as they are.
          Result<std::string> rewritten = rewrite_embedded(*name, *bytes, ctx, *embedded);
          if (!rewritten.ok()) return Error(rewritten.error());
          Status added = writer->add_file(*name, std::move(*rewritten), kFastDeflateLevel);
          if (!added.ok()) return Error("写入 " + shown + " 失败: " + added.error());
          continue;
        }
        // Text in a part that is not read as XML cannot be replaced: an
        // original in its bytes fails the export.
        if (options.redacted) {
          if (auto found = original_in_binary(*name, *bytes, ctx)) {
            return Error(left_original_error(ctx, found->first, found->second, shown));
          }
        } else if (std::optional<std::string> left = token_left_error(*bytes, ctx, shown)) {
          return Error(*left);
        }
      }
      Status added = writer->add_copy(*name, reader, i);
      if (!added.ok()) return Error("写入 " + shown + " 失败: " + added.error());
      copied->emplace_back(i, *name);
      continue;
    }

    std::string content;
    if (kind.is_text_part(*name)) {
      Result<std::string> text = reader.read_text(i);
      if (!text.ok()) return Error(format_entry_read_error(shown, text.error()));
      // A text part without these words names no people (its scrubbed copy
      // would equal it), and is rewritten without that pass.
      const bool scrub_people = options.scrub && !options.scrub_properties_only;
      const bool scrubbed_first = scrub_people && may_name_people(*text);
      if (scrubbed_first) {
        Result<std::string> scrubbed = scrub_person_names(*name, *text);
        if (!scrubbed.ok()) return Error(scrubbed.error());
        text = std::move(*scrubbed);
      }
      Result<std::string> rewritten = kind.rewrite(*text, transform, options.restore_numbers,
                                                   options.formula_transform ? &options.formula_transform : nullptr);
      if (!rewritten.ok()) {
        // A part the scrubbing cannot read fails with the scrubbing's text.
        if (scrub_people && !scrubbed_first) {
          Result<std::string> scrubbed = scrub_person_names(*name, *text);
          if (!scrubbed.ok()) return Error(scrubbed.error());
        }
        return Error(rewritten.error());
      }
      content = std::move(*rewritten);
    } else {
      Result<std::string> bytes = reader.read_bytes(i);
      if (!bytes.ok()) return Error(bytes.error());
      content = std::move(*bytes);
      if (is_legacy_drawing(*name) && !readable_xml(content)) {
        // Legacy drawings are often not well-formed (an unclosed <br>), and
        // Office readers take them as they are: such a part is carried over
        // unchanged when it holds no original in any form.
        if (options.redacted && ctx.originals != nullptr) {
          if (std::optional<std::string> found = ctx.originals->find_in(content)) {
            return Error(left_original_error(ctx, *found, "文本框", shown));
          }
        }
        if (std::optional<std::string> left = token_left_error(content, ctx, shown)) return Error(*left);
        Status added = writer->add_file(*name, std::move(content), kFastDeflateLevel);
        if (!added.ok()) return Error("写入 " + shown + " 失败: " + added.error());
        continue;
      }
      if (is_xml_text_entry(*name) && is_valid_utf8(content)) {
        Result<std::string> text = options.scrub ? scrub_part(*name, content, parts, options.scrub_properties_only) : Result<std::string>(content);
        if (!text.ok()) return Error(text.error());
        Result<std::string> rewritten =
            rewrite_package_part(*name, *text, transform, kind.worksheets, {}, {}, options.restore_numbers,
                                 options.formula_transform ? &options.formula_transform : nullptr);
        if (rewritten.ok()) {
          content = std::move(*rewritten);
        } else if (options.redacted) {
          // A part that cannot be read cannot be redacted either.
          return Error("解析 " + shown + " 失败: " + rewritten.error());
        } else if (std::optional<std::string> left = token_left_error(content, ctx, shown)) {
          return Error(*left);
        }
      } else if (*name == "[Content_Types].xml") {
        if (options.redacted && !parts.thumbnails.empty()) {
          Result<std::string> kept = drop_references(content, "Override", "PartName", parts.thumbnails);
          if (kept.ok()) content = std::move(*kept);
        }
      } else if (options.redacted) {
        // An XML part in another encoding is not rewritten: searched as bytes.
        if (auto found = original_in_binary(*name, content, ctx)) {
          return Error(left_original_error(ctx, found->first, found->second, shown));
        }
      } else if (std::optional<std::string> left = token_left_error(content, ctx, shown)) {
        return Error(*left);
      }
    }
    if (options.redacted && *name == "_rels/.rels" && !parts.thumbnails.empty()) {
      Result<std::string> kept = drop_references(content, "Relationship", "Target", parts.thumbnails);
      if (kept.ok()) content = std::move(*kept);
    }
    if (options.redacted) {
      std::optional<OriginalBytesSearch> markup;
      if (ctx.markup_originals != nullptr) markup = ctx.markup_originals->restricted_to_xml(content);
      TR_RETURN_IF_ERROR(check_entry_redacted(*name, content, transform, *ctx.finder, shown,
                                              markup && !markup->empty() ? &*markup : nullptr, options.originals,
                                              ctx.literal_originals,
                                              options.formula_transform ? &options.formula_transform : nullptr));
    }
    // Parts written anew take the fast level: at the default one their
    // deflate takes about an eighth of an export's time.
    Status added = writer->add_file(*name, std::move(content), kFastDeflateLevel);
    if (!added.ok()) return Error("写入 " + shown + " 失败: " + added.error());
  }
  return Status::Ok();
}

}  // namespace

Status write_office_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const SegmentTransform& given_transform, const OfficeExportOptions& options,
                            const PackageKind& kind) {
  const std::string label(kind.label);
  // Other exports may count what their transform sees (a restored export
  // counts the segments it holds back): only a redacted one remembers.
  const SegmentTransform transform = options.redacted ? remembering_unchanged(given_transform) : given_transform;
  Result<ZipReader> reader = open_package(&source, nullptr, kind);
  if (!reader.ok()) return Error(reader.error());

  // The originals searched where no transform rewrites, under the
  // conditions of each kind of place: one search, built once, under each
  // kind's conditions.
  std::optional<OriginalBytesSearch> searches[6];
  if (options.redacted && !options.originals.empty()) {
    searches[0].emplace(options.originals, OriginalSearchConditions{}, options.whitelist);
    constexpr OriginalSearchConditions kConditions[5] = {kBinaryPartConditions, kPictureTextConditions,
                                                         kMarkupConditions, kFormulaLiteralConditions,
                                                         kTextFileConditions};
    for (size_t i = 0; i < 5; ++i) searches[i + 1] = searches[0]->under(kConditions[i]);
  }
  auto search = [&searches](size_t i) { return searches[i] && !searches[i]->empty() ? &*searches[i] : nullptr; };
  const TextFinder finder = options.redacted && options.finder ? remembering_clean(options.finder) : TextFinder();
  size_t embedded = 0;
  // A restored export searches what it cannot rewrite for its tokens, in
  // every form and wherever they stand.
  std::optional<OriginalBytesSearch> tokens;
  if (!options.redacted && !options.tokens.empty()) {
    tokens.emplace(options.tokens, OriginalSearchConditions{});
  }
  const CopyContext ctx{transform, options, search(0), search(1), search(2), search(3), search(4), search(5),
                        &kind, 0, {}, &finder, &embedded, tokens && !tokens->empty() ? &*tokens : nullptr};
  {
    uint64_t spent = 0;
    size_t measured = 0;
    TR_RETURN_IF_ERROR(spend_content_budget(*reader, ctx, &spent, &measured));
  }

  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Error("创建输出目录失败: " + os_error_text(ec));
  }
  Result<OutputFile> output = OutputFile::create(target);
  if (!output.ok()) return Error("创建目标 " + label + " 失败: " + output.error());

  const std::string write_prefix = "写入目标 " + label + " 失败: ";
  Result<ZipWriter> writer = ZipWriter::create_file(output->temp_path());
  if (!writer.ok()) return Error(write_prefix + writer.error());

  std::vector<std::pair<uint64_t, std::string>> copied;
  TR_RETURN_IF_ERROR(copy_package(*reader, &*writer, ctx, &copied));

  // Copied entries are read from the source while the archive is written.
  Status closed = writer->close();
  if (!closed.ok()) {
    // A stored entry is deflated on the way, and so checked: name the
    // damaged one.
    for (const auto& [index, name] : copied) {
      Status sound = reader->verify(index);
      if (!sound.ok()) return Error(format_entry_read_error(name, sound.error()));
    }
    return Error(write_prefix + closed.error());
  }
  TR_RETURN_IF_ERROR(output->written());
  Status committed = output->commit();
  if (!committed.ok()) return Error("创建目标 " + label + " 失败: " + committed.error());
  return Status::Ok();
}

}  // namespace tr::formats::internal
