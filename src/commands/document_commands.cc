#include "commands/document_commands.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/os_error.h"
#include "commands/export_paths.h"
#include "commands/settings_store.h"
#include "formats/docx.h"
#include "formats/metadata.h"
#include "formats/pdf.h"
#include "formats/text.h"
#include "formats/xlsx.h"
#include "redactor/dictionary.h"
#include "redactor/rules.h"
#include "restore/apply_mapping.h"
#include "restore/restore.h"

namespace tr::commands {
namespace {

constexpr std::string_view kUnnamedDocument = "未命名文档";
constexpr std::string_view kPdfWarning = "文字版 PDF 脱敏后将导出为 .md 供 AI 使用，不覆盖原 PDF 排版。";
constexpr std::string_view kFuzzyBlocked = "存在未确认的疑似被 AI 改写标记，已拦截批量导出，请先复核确认。";

// The last normal component of the path: trailing separators and "."
// components do not count; none for an empty path, the root alone, or a
// path ending in "..".
std::optional<std::string> file_name_of(const std::string& path) {
  std::optional<std::string> last;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

// The text after the last "." of the file name; none when it has no dot or
// begins with its only dot.
std::optional<std::string> extension_of(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool source_exists(const std::optional<std::string>& source_path) {
  if (!source_path) return false;
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(*source_path, ec);
  return !ec && std::filesystem::exists(st);
}

std::string answer_export(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& written) {
  model::ExportResult result;
  result.output_dir = path_text(dir);
  for (const std::filesystem::path& p : written) result.exported_paths.push_back(path_text(p));
  return model::serialize_export_result(result);
}

void reveal_first(CommandContext& ctx, bool auto_open, const std::vector<std::filesystem::path>& written) {
  if (!auto_open || written.empty() || ctx.platform.files == nullptr) return;
  (void)reveal_in_explorer(*ctx.platform.files, written.front());
}

}  // namespace

Result<model::LoadedDocument> load_document(const std::string& path) {
  std::optional<std::string> name = file_name_of(path);
  std::string ext = "txt";
  if (name) {
    if (std::optional<std::string> e = extension_of(*name)) ext = unicode_lower(*e);
  }
  Result<std::string> content = Error("");
  if (ext == "md" || ext == "markdown" || ext == "txt" || ext == "csv") {
    content = formats::read_text_file(path);
  } else if (ext == "pdf") {
    content = formats::read_pdf_text(path);
  } else if (ext == "docx") {
    content = formats::read_docx_text(path);
  } else if (ext == "xlsx") {
    content = formats::read_xlsx_shared_strings(path);
  } else if (ext == "doc" || ext == "xls") {
    return Error("暂未检测到本地 LibreOffice 无头转换环境，请先用 WPS/Office 将 ." + ext + " 另存为 ." + ext +
                 "x 后导入。");
  } else {
    return Error("暂不支持的文件格式: ." + ext);
  }
  if (!content.ok()) return Error(content.error());
  model::LoadedDocument doc;
  doc.name = name.value_or(std::string(kUnnamedDocument));
  doc.ext = ext;
  doc.path = path;
  doc.content = std::move(*content);
  if (ext == "pdf") doc.warning = std::string(kPdfWarning);
  return doc;
}

model::DocumentMetadataReport inspect_document_metadata(const std::string& path) {
  model::DocumentMetadataReport report;
  std::optional<std::string> name = file_name_of(path);
  report.doc_name = name.value_or(std::string(kUnnamedDocument));
  report.doc_path = path;
  std::string ext;
  if (name) {
    if (std::optional<std::string> e = extension_of(*name)) ext = unicode_lower(*e);
  }
  if ((ext == "docx" || ext == "xlsx") && source_exists(path)) {
    Result<std::vector<formats::MetadataItem>> items =
        ext == "docx" ? formats::inspect_docx_metadata(path) : formats::inspect_xlsx_metadata(path);
    if (items.ok()) {
      for (formats::MetadataItem& item : *items) {
        report.items.push_back(
            model::MetadataItem{std::move(item.kind), std::move(item.label), std::move(item.detail)});
      }
    } else {
      // An empty list would say the file hides nothing; say it could not be read.
      report.items.push_back(model::MetadataItem{"read_error", "无法读取", items.error()});
    }
  }
  report.total_count = report.items.size();
  return report;
}

redactor::TextSet trimmed_term_set(const std::vector<std::string>& texts) {
  redactor::TextSet out;
  for (const std::string& t : texts) {
    std::string_view trimmed = trim_unicode_white_space(t);
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

std::vector<std::string> export_originals(const std::vector<model::MappingEntry>& mappings,
                                          const redactor::TextSet& whitelist) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const model::MappingEntry& m : mappings) {
    if (m.orig.empty() || whitelist.count(m.orig) || !seen.insert(m.orig).second) continue;
    out.push_back(m.orig);
  }
  return out;
}

formats::TextFinder export_finder(const std::optional<std::string>& dict_raw, const model::RuleConfig& rules,
                                  const std::vector<std::string>& whitelist,
                                  const std::vector<model::MappingEntry>& mappings,
                                  const std::vector<model::DictGroup>& session_terms) {
  struct State {
    std::shared_ptr<const redactor::PreparedWordList> words;
    model::RuleConfig rules;
    std::unordered_set<std::string_view> tokens;
    std::vector<std::string> token_store;
    size_t longest_token = 0;
    // The original of each token (its first entry), when there is a whitelist.
    std::unordered_map<std::string_view, std::string> original_of;
  };
  auto state = std::make_shared<State>();
  std::vector<model::DictGroup> groups =
      dict_raw ? redactor::parse_dict_raw(*dict_raw, {}) : std::vector<model::DictGroup>{};
  groups.insert(groups.end(), session_terms.begin(), session_terms.end());
  // As in redaction, the word list takes part only with the switch for
  // organisations and people on.
  state->words = redactor::prepare_word_list(whitelist, groups, rules.org_person && !groups.empty());
  state->rules = rules;
  state->token_store.reserve(mappings.size());
  state->tokens.reserve(mappings.size());
  for (const model::MappingEntry& m : mappings) state->token_store.push_back(m.token);
  for (const std::string& t : state->token_store) {
    state->tokens.insert(t);
    state->longest_token = std::max(state->longest_token, t.size());
  }
  if (state->words->whitelist_matcher) {
    for (size_t i = 0; i < mappings.size(); ++i) state->original_of.emplace(state->token_store[i], mappings[i].orig);
  }
  return [state](std::string_view text, bool with_rules) -> std::optional<std::string> {
    // As in redaction, what lies inside a whitelisted text is no finding.
    // With a whitelist, a stretch is searched with the originals of the
    // tokens on either side in their place, as redaction saw it: a
    // whitelisted text that a replacement cut ("科技13812345678" after
    // "北辰科技") is whole there. Only what lies in the stretch counts.
    auto finds = [&](std::string_view piece, std::string_view before_token,
                     std::string_view after_token) -> std::optional<std::string> {
      if (piece.empty()) return std::nullopt;
      std::string joined;
      std::string_view context = piece;
      size_t from = 0;
      if (!state->original_of.empty()) {
        auto original = [&](std::string_view token) -> std::string_view {
          auto it = token.empty() ? state->original_of.end() : state->original_of.find(token);
          return it == state->original_of.end() ? std::string_view() : std::string_view(it->second);
        };
        const std::string_view before = original(before_token);
        const std::string_view after = original(after_token);
        if (!before.empty() || !after.empty()) {
          joined.reserve(before.size() + piece.size() + after.size());
          joined.append(before).append(piece).append(after);
          context = joined;
          from = before.size();
        }
      }
      std::vector<redactor::RedactSpan> spans;
      if (state->words->matcher) spans = redactor::find_dictionary_matches(*state->words->matcher, context);
      if (with_rules) {
        std::vector<redactor::RedactSpan> found =
            redactor::find_rule_matches(context, state->rules, state->words->whitelist_set);
        spans.insert(spans.end(), found.begin(), found.end());
      }
      redactor::drop_spans_inside_whitelisted(*state->words, context, &spans);
      std::erase_if(spans, [&](const auto& s) { return s.start < from || s.end > from + piece.size(); });
      if (spans.empty()) return std::nullopt;
      const auto first = std::min_element(spans.begin(), spans.end(),
                                          [](const auto& a, const auto& b) { return a.start < b.start; });
      return std::string(context.substr(first->start, first->end - first->start));
    };
    // A token is no finding, and nothing is found across one: the stretches
    // between the tokens are searched one by one.
    // Both openers start with the byte 0xE3, which most of a Chinese text
    // does not: the scan jumps from one such byte to the next.
    size_t start = 0;
    std::string_view previous;  // the token before `start`
    for (size_t pos = text.find('\xE3'); pos != std::string_view::npos; pos = text.find('\xE3', pos)) {
      const std::string_view rest = text.substr(pos);
      const bool opens = rest.substr(0, 3) == "〔" || rest.substr(0, 3) == "【";
      if (!opens) {
        ++pos;
        continue;
      }
      // The token opened here ends at the first closer of either style; one
      // that ends past the longest token is none, so the closer is looked
      // for no further than that: each opener costs at most one token's
      // length, whatever follows it.
      const std::string_view window = rest.substr(0, state->longest_token);
      const size_t close = std::min(window.find("〕"), window.find("】"));
      if (close != std::string_view::npos && state->tokens.count(rest.substr(0, close + 3)) != 0) {
        const std::string_view token = rest.substr(0, close + 3);
        if (std::optional<std::string> found = finds(text.substr(start, pos - start), previous, token)) return found;
        previous = token;
        pos += close + 3;
        start = pos;
        continue;
      }
      pos += 3;
    }
    return finds(text.substr(start), previous, {});
  };
}

Result<std::filesystem::path> export_document(const std::optional<std::string>& source_path,
                                              std::string_view ext, std::string_view text,
                                              const formats::SegmentTransform& transform,
                                              const std::filesystem::path& folder, std::string_view stem,
                                              std::string_view out_ext, const formats::OfficeExportOptions& options) {
  // Both writers create the output's folder first, should it have gone
  // since the export created it.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error("创建输出目录失败: " + os_error_text(ec));
  const bool docx = ext == "docx";
  if ((docx || ext == "xlsx") && source_exists(source_path)) {
    const char* create_error = docx ? "创建目标 DOCX 失败: " : "创建目标 XLSX 失败: ";
    if (Status named = check_output_name(stem, out_ext); !named.ok()) return Error(create_error + named.error());
    Result<ExportTemporaries> temporaries = ExportTemporaries::begin(folder);
    if (!temporaries.ok()) return Error(create_error + temporaries.error());
    // The writer writes the whole package under the temporary name (itself
    // through a temporary of its own); only then does it get its name.
    Status written = docx ? formats::write_docx(*source_path, temporaries->file(), transform, options)
                          : formats::write_xlsx(*source_path, temporaries->file(), transform, options);
    if (!written.ok()) return Error(written.error());
    Result<std::filesystem::path> published = publish_output_file(temporaries->file(), folder, stem, out_ext);
    if (!published.ok()) return Error(create_error + published.error());
    return published;
  }
  // Without its source package a docx or xlsx item has only its text, which
  // Word and Excel cannot open under their own extension: it is written as
  // a text file.
  const std::string_view text_ext = docx || ext == "xlsx" ? std::string_view("txt") : out_ext;
  // A redacted text goes through the final check of the Office writers.
  if (options.redacted) {
    TR_RETURN_IF_ERROR(formats::check_text_redacted(text, "正文", std::string(stem) + "." + std::string(text_ext),
                                                    transform, options.finder, options.originals));
  }
  Result<std::filesystem::path> written = create_output_file(folder, stem, text_ext, text);
  if (!written.ok()) return Error("写入文件失败: " + written.error());
  return written;
}

namespace {

// One file's element of the cmd_load_files answer. Memory that cannot be had
// for this file (its content, or its content as JSON text) is its own error:
// what it held is freed before the next file is read.
std::string load_element_json(const std::string& path) {
  try {
    return model::encode_result_json(load_document(path));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return model::encode_result_json(Error("读取文件失败: " + os_error_text(ENOMEM)));
}

}  // namespace

Result<Json> cmd_load_files(CommandContext& ctx, std::vector<std::string> paths) {
  std::vector<std::string> elements;
  elements.reserve(paths.size());
  size_t total = 2;
  for (const std::string& p : paths) {
    elements.push_back(load_element_json(p));
    total += elements.back().size() + 1;
  }
  std::string out;
  out.reserve(total);
  out.push_back('[');
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += elements[i];
    std::string().swap(elements[i]);
  }
  out.push_back(']');
  return Json{std::move(out)};
}

Result<Json> cmd_inspect_documents_metadata(CommandContext& ctx, std::vector<std::string> paths) {
  std::vector<model::DocumentMetadataReport> reports;
  reports.reserve(paths.size());
  for (const std::string& p : paths) reports.push_back(inspect_document_metadata(p));
  return Json{model::serialize_document_metadata_report_list(reports)};
}

namespace {

// The transform `make` gives, built on its first call only: the transform
// of formulas, which only a workbook's formulas call, costs as much to build
// as the export's own, and a text export never calls it.
formats::SegmentTransform built_on_first_use(std::function<formats::SegmentTransform()> make) {
  struct Lazy {
    std::once_flag once;
    std::function<formats::SegmentTransform()> make;
    formats::SegmentTransform built;
  };
  auto lazy = std::make_shared<Lazy>();
  lazy->make = std::move(make);
  return [lazy](std::string_view segment) {
    std::call_once(lazy->once, [&lazy] { lazy->built = lazy->make(); });
    return lazy->built(segment);
  };
}

}  // namespace

Result<Json> cmd_export_redacted(CommandContext& ctx, model::ExportRedactedRequest req) {
  const std::filesystem::path dir = effective_export_dir(*ctx.platform.folders) / std::string(kRedactedSubdir);
  TR_RETURN_IF_ERROR(ensure_export_dir(dir));
  const model::AppSettings settings = load_settings_or_default();
  // The rules the redaction ran with: the request's, else the saved ones.
  const model::RuleConfig rules = req.rules.value_or(settings.rules);
  const redactor::TextSet whitelist = trimmed_term_set(req.whitelist.value_or(std::vector<std::string>{}));
  formats::OfficeExportOptions options{.scrub = req.scrub_office_metadata.value_or(settings.scrub_office_metadata),
                                       .redacted = true,
                                       .originals = export_originals(req.mappings, whitelist),
                                       .whitelist = std::vector<std::string>(whitelist.begin(), whitelist.end())};
  options.finder = export_finder(req.dict_raw, rules, req.whitelist.value_or(std::vector<std::string>{}), req.mappings,
                                 req.session_terms.value_or(std::vector<model::DictGroup>{}));
  const formats::SegmentTransform transform = restore::apply_mapping_closure(req.mappings, rules, whitelist);
  // Formulas: the pattern rules never run outside their string literals.
  model::RuleConfig no_patterns = rules;
  no_patterns.org_person = no_patterns.contact = no_patterns.amount = no_patterns.tech = false;
  options.formula_transform =
      built_on_first_use([&] { return restore::apply_mapping_closure(req.mappings, no_patterns, whitelist); });

  std::vector<std::filesystem::path> written;
  for (const model::ExportRedactedItem& item : req.items) {
    OutputName out = exported_document_name(item.name, item.ext, /*redacted=*/true);
    // An item with its own entries replaces those originals only, as its
    // preview does; the rest of the session table is no concern of its file.
    formats::OfficeExportOptions item_options = options;
    formats::SegmentTransform item_transform = transform;
    if (item.mappings) {
      item_options.originals = export_originals(*item.mappings, whitelist);
      item_transform = restore::apply_mapping_closure(*item.mappings, rules, whitelist);
      item_options.formula_transform = built_on_first_use(
          [&item, &no_patterns, &whitelist] { return restore::apply_mapping_closure(*item.mappings, no_patterns, whitelist); });
    }
    Result<std::filesystem::path> path = export_document(item.source_path, item.ext, item.redacted_text,
                                                         item_transform, dir, out.stem, out.ext, item_options);
    if (!path.ok()) return Error(path.error());
    written.push_back(std::move(*path));
  }
  reveal_first(ctx, req.auto_open_folder, written);
  return Json{answer_export(dir, written)};
}

Result<Json> cmd_export_restored(CommandContext& ctx, model::ExportRestoredRequest req) {
  std::vector<model::DocRestoreResult> restored;
  restored.reserve(req.items.size());
  for (const model::ExportRestoredItem& item : req.items) {
    restored.push_back(restore::restore_text(item.doc_id, item.ai_text, req.mappings, item.fuzzy_confirmed));
    if (restored.back().fuzzy_count > 0) return Error(std::string(kFuzzyBlocked));
  }
  const std::filesystem::path dir = effective_export_dir(*ctx.platform.folders) / std::string(kRestoredSubdir);
  TR_RETURN_IF_ERROR(ensure_export_dir(dir));
  // The properties are scrubbed; the text, comments with their author lines
  // included, comes back whole. A part that cannot be restored and still
  // holds a token of the session fails its item.
  formats::OfficeExportOptions options{.scrub = true, .scrub_properties_only = true, .restore_numbers = true};
  for (const model::MappingEntry& m : req.mappings) {
    if (!m.token.empty()) options.tokens.push_back(m.token);
  }
  std::sort(options.tokens.begin(), options.tokens.end());
  options.tokens.erase(std::unique(options.tokens.begin(), options.tokens.end()), options.tokens.end());

  std::vector<std::filesystem::path> written;
  for (size_t i = 0; i < req.items.size(); ++i) {
    const model::ExportRestoredItem& item = req.items[i];
    OutputName out = exported_document_name(item.name, item.ext, /*redacted=*/false);
    // A Word or Excel file is restored from its own text, which the check
    // above has not seen: what the writer holds back is checked as well, and
    // a file that would keep marks is not left behind.
    uint64_t held_back = 0;
    formats::SegmentTransform transform =
        restore::restore_text_closure(item.doc_id, req.mappings, item.fuzzy_confirmed, &held_back);
    Result<std::filesystem::path> path = export_document(item.source_path, item.ext, restored[i].restored_text,
                                                         transform, dir, out.stem, out.ext, options);
    if (!path.ok()) return Error(path.error());
    if (held_back > 0) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
      return Error(std::string(kFuzzyBlocked));
    }
    written.push_back(std::move(*path));
  }
  reveal_first(ctx, req.auto_open_folder, written);
  return Json{answer_export(dir, written)};
}

}  // namespace tr::commands
