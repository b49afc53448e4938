/*
 * Extracts the text of a DOCX package as lines and rewrites its text parts through a caller's
 * transform. Reading walks the archive's entries, picks the text parts by name and turns each into
 * lines with paragraph_lines. Writing is left to the shared office package writer, which gets the
 * DOCX rules as a PackageKind. Both directions use is_docx_text_part, so the parts shown and the
 * parts rewritten are chosen by the same rule.
 */
#include "formats/docx.h"

#include "formats/package_writer.h"
#include "formats/unicode_text.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"

namespace tr::formats {
namespace {

using xml::EventKind;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

bool is_docx_note_part(std::string_view name) {
  return name == "word/comments.xml" || name == "word/footnotes.xml" ||
         name == "word/endnotes.xml";
}

}  // namespace

bool is_docx_text_part(std::string_view name) {
  if (name == "word/document.xml" || is_docx_note_part(name)) return true;
  // 15 is the length of the shortest match, "word/header.xml"; numbered parts such as
  // "word/header1.xml" are longer.
  return (starts_with(name, "word/header") || starts_with(name, "word/footer")) &&
         ends_with(name, ".xml") && name.size() >= 15;
}

std::string format_docx_entry_read_error(std::string_view name, std::string_view error) {
  return internal::format_entry_read_error(name, error);
}

Result<std::vector<std::string>> docx_part_lines(std::string_view xml_text) {
  return paragraph_lines(xml_text, "解析 DOCX XML 失败: ");
}

// Walks the XML once with a stack of open paragraphs, and text goes to the innermost one. For an
// outer paragraph with "A", a text box with "B", then "C", the start of the box pushes "A", its
// end pushes "B", and the outer end pushes "C". Names are compared without their namespace prefix.
Result<std::vector<std::string>> paragraph_lines(std::string_view xml_text, std::string_view parse_error_prefix) {
  // One frame per open paragraph; more than one while inside a text box.
  struct Frame {
    std::string buffer;
    int run_depth = 0;       // open `r` elements of this paragraph
    bool had_nested = false;
  };
  std::vector<Frame> open;
  std::vector<std::string> lines;
  bool in_text = false;
  xml::Reader reader(xml_text);
  for (;;) {
    // A part cut off inside an element lost text that nothing can show.
    Result<xml::Event> ev = xml::next_in_whole_document(reader);
    if (!ev.ok()) return Error(std::string(parse_error_prefix) + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    switch (ev->kind) {
      case EventKind::kStartTag: {
        std::string_view local = xml::local_name(ev->name);
        if (local == "p") {
          if (!open.empty()) {
            // The enclosing paragraph's text so far becomes a line of its
            // own, so lines match the segments the writer rewrites.
            Frame& outer = open.back();
            if (!outer.buffer.empty()) lines.push_back(std::move(outer.buffer));
            // A moved-from string has no defined content, so it is emptied before text after the
            // text box is added.
            outer.buffer.clear();
            outer.had_nested = true;
          }
          open.emplace_back();
        } else if (local == "t") {
          if (!open.empty()) in_text = true;
        } else if (local == "r") {
          if (!open.empty()) ++open.back().run_depth;
        }
        break;
      }
      case EventKind::kEndTag: {
        std::string_view local = xml::local_name(ev->name);
        if (local == "t") {
          in_text = false;
        } else if (local == "r") {
          if (!open.empty() && open.back().run_depth > 0) --open.back().run_depth;
        } else if (local == "p" && !open.empty()) {
          // Taken out before the pop, which would destroy it.
          Frame frame = std::move(open.back());
          open.pop_back();
          // An empty paragraph still gives an empty line, so blank lines survive. The exception is
          // one that held a nested paragraph and has no text left over: its earlier text is
          // already in `lines`.
          if (!(frame.had_nested && frame.buffer.empty())) lines.push_back(std::move(frame.buffer));
        }
        break;
      }
      case EventKind::kEmptyTag: {
        if (open.empty()) break;
        std::string_view local = xml::local_name(ev->name);
        // Breaks count anywhere in a paragraph, while a tab needs an open run.
        if (local == "br" || local == "cr") {
          open.back().buffer.push_back('\n');
        } else if (local == "tab" && open.back().run_depth > 0) {
          // Outside runs, `tab` defines a tab stop (paragraph properties), not text.
          open.back().buffer.push_back('\t');
        }
        break;
      }
      case EventKind::kText:
        // Text outside a `t` element, such as indentation between tags, is not part of the
        // document's text.
        if (in_text && !open.empty()) {
          Status s = xml::append_resolved_leaving_out_entities(ev->text, &open.back().buffer);
          if (!s.ok()) return Error("XML 解码失败: " + s.error());
        }
        break;
      default:
        break;
    }
  }
  return lines;
}

Result<std::string> read_docx_text(const std::filesystem::path& path) {
  Result<ZipReader> reader =
      ZipReader::open(path, "打开 DOCX 失败: ", "解压 DOCX 失败: ", &is_docx_text_part);
  if (!reader.ok()) return Error(reader.error());
  std::string out;
  // Tracks the first line instead of testing `out` for emptiness: with the lines "" and "x" the
  // result must be "\nx", and an empty `out` would lose that newline. It carries over between
  // parts, so they too are joined by one newline.
  bool first = true;
  // Parts appear in the order of the archive's entries, which need not put the main document
  // first.
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    if (!name.ok()) return Error(name.error());
    if (!is_docx_text_part(*name) || reader->is_duplicate(i)) continue;
    Result<std::string> text = reader->read_text(i);
    if (!text.ok()) return Error(format_docx_entry_read_error(*name, text.error()));
    Result<std::vector<std::string>> lines = docx_part_lines(*text);
    if (!lines.ok()) return Error(lines.error());
    for (const std::string& line : *lines) {
      if (!first) out.push_back('\n');
      out += line;
      first = false;
    }
  }
  return out;
}

Result<std::string> rewrite_docx_part(std::string_view xml_text, const SegmentTransform& transform) {
  // Headers, footers and notes are also passed under the main document's name, so all DOCX parts
  // are rewritten in the same way.
  return rewrite_package_part("word/document.xml", xml_text, transform, /*worksheet=*/false,
                              "解析 DOCX XML 失败: ", "DOCX UTF-8 编码失败: ");
}

const internal::PackageKind internal::kDocxPackageKind{
    "DOCX", &is_docx_text_part,
    [](std::string_view xml_text, const SegmentTransform& transform, bool, const SegmentTransform*) {
      // The last two arguments of the shared signature are ignored, as DOCX parts take a single
      // transform.
      return rewrite_docx_part(xml_text, transform);
    },
    false};

Status write_docx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, const OfficeExportOptions& options) {
  return internal::write_office_package(source, target, transform, options, internal::kDocxPackageKind);
}

Status write_docx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, bool scrub) {
  // Naming the options type selects the overload above; options other than `scrub` keep their
  // defaults.
  return write_docx(source, target, transform, OfficeExportOptions{.scrub = scrub});
}

}  // namespace tr::formats
