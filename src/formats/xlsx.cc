/*
 * Turns a workbook package into lines of text and passes changed text back into its parts. On the
 * way in, read_xlsx_shared_strings opens the archive, sorts the part names into groups, and runs
 * one collector for each group over the XML; a failure in any of them ends the read with no
 * partial result. The collectors are small state machines over xml::Reader events, sharing a
 * buffer that is filled between a start tag and its end tag. On the way out the code holds no
 * logic of its own: it gives the shared package writer a name test and a part rewriter.
 */
#include "formats/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "formats/docx.h"
#include "formats/package_writer.h"
#include "formats/unicode_text.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"

namespace tr::formats {
namespace {

using xml::EventKind;

// The length test comes first for two reasons: it stops the two ends from sharing characters, and
// it keeps `s.size() - suffix.size()` from wrapping on a short name. Nothing between them is also
// a match: "xl/comments.xml" has 15 characters, exactly 11 + 4. What stands between is not checked
// for digits.
bool has_prefix_and_suffix(std::string_view s, std::string_view prefix, std::string_view suffix) {
  return s.size() >= prefix.size() + suffix.size() && s.substr(0, prefix.size()) == prefix &&
         s.substr(s.size() - suffix.size()) == suffix;
}

// Serves as the name test of kXlsxPackageKind. It covers fewer parts than the reader's in_memory
// test, which also takes comments and drawings.
bool is_xlsx_text_part(std::string_view name) {
  return name == "xl/sharedStrings.xml" || is_xlsx_sheet_part(name);
}

}  // namespace

namespace {

// An optional sign and ASCII digits only.
bool is_plain_integer(std::string_view text) {
  // At most one sign is removed, so "+-5" leaves "-5" and fails the digit test, and a sign alone
  // leaves an empty text, which is refused too.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `stored` without the blanks a spreadsheet program passes over around a
// number (XML white space).
std::string_view without_blanks(std::string_view stored) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = stored.find_first_not_of(kBlanks);
  // A text of blanks only must stop here: substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return stored.substr(first, stored.find_last_not_of(kBlanks) - first + 1);
}

// A plain integer as a spreadsheet shows it: no plus sign, no leading
// zeros, no minus before zero; every digit kept, however many.
std::string integer_as_shown(std::string_view text) {
  // Needs a text that is_plain_integer accepted, because front() on an empty view is undefined.
  // The sign is noted before it is cut off.
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  // Works on characters, not on a number type, so the length has no limit. "-007" loses its sign,
  // the first other digit is at 2, and the result is "-7"; "-000" has no such digit and gives "0"
  // without the minus.
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  std::string out = negative ? "-" : "";
  out.append(text.substr(first));
  return out;
}

// The shortest decimal that reads back as the same double, or an empty
// text when `stored` is no finite number (a leading plus sign is allowed).
std::string shortest_double(std::string_view stored) {
  // from_chars takes no leading plus, so it is dropped here. The look at the next character keeps
  // "+-5" from turning into a valid "-5".
  if (stored.size() > 1 && stored.front() == '+' && stored[1] != '-' && stored[1] != '+') stored.remove_prefix(1);
  double value = 0;
  const char* begin = stored.data();
  const char* end = stored.data() + stored.size();
  auto [parsed_end, error] = std::from_chars(begin, end, value);
  // Each test refuses something different: parsed_end catches a tail as in "12abc", the error code
  // catches "1e999", which is out of range, and isfinite catches "inf" and "nan", which from_chars
  // reads without complaint.
  if (stored.empty() || error != std::errc() || parsed_end != end || !std::isfinite(value)) return {};
  char buffer[64];
  // Without a format or precision, to_chars writes the shortest form that reads back exactly, and
  // 64 bytes are ample for any double.
  auto [written_end, write_error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (write_error != std::errc()) return {};
  return std::string(buffer, written_end);
}

}  // namespace

std::string shown_number(std::string_view stored) {
  // The trimmed view is used for the tests and conversions only; when neither applies, the caller
  // gets `stored` back with its blanks.
  const std::string_view value = without_blanks(stored);
  // Digits past a double's precision (an 18-digit identity number) are
  // the cell's content: they are shown, not rounded.
  if (is_plain_integer(value)) return integer_as_shown(value);
  std::string shortest = shortest_double(value);
  return shortest.empty() ? std::string(stored) : shortest;
}

std::optional<std::string> number_value_of(std::string_view text) {
  const std::string_view value = without_blanks(text);
  if (is_plain_integer(value)) return integer_as_shown(value);
  // The conversion is used as a yes or no test here and its result dropped, so the spelling
  // survives: "+1.50" gives "1.50", where shown_number gives "1.5". An empty value also ends here,
  // which makes front() below valid.
  if (shortest_double(value).empty()) return std::nullopt;
  if (value.front() == '+') return std::string(value.substr(1));
  return std::string(value);
}

bool is_shortest_number(std::string_view text) {
  // The text is parsed as it stands, so blanks or a plus sign fail at once. After that the
  // characters are compared: "1.50" is a number but comes back as "1.5", so it is refused.
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
         shortest_double(text) == text;
}

bool is_xlsx_sheet_part(std::string_view name) {
  return has_prefix_and_suffix(name, "xl/worksheets/sheet", ".xml");
}

bool is_xlsx_comments_part(std::string_view name) {
  return has_prefix_and_suffix(name, "xl/comments", ".xml");
}

bool is_xlsx_drawing_text_part(std::string_view name) {
  return has_prefix_and_suffix(name, "xl/drawings/drawing", ".xml") ||
         has_prefix_and_suffix(name, "xl/charts/chart", ".xml");
}

Result<std::vector<std::string>> collect_drawing_texts(std::string_view xml_text) {
  Result<std::vector<std::string>> lines = paragraph_lines(xml_text, "解析 XLSX XML 失败: ");
  if (!lines.ok()) return lines;
  std::vector<std::string> texts;
  for (std::string& line : *lines) {
    // Trimming is only for the test; the line itself is moved out with its outer blanks intact.
    if (!trim_white_space(line).empty()) texts.push_back(std::move(line));
  }
  return texts;
}

std::string format_xlsx_entry_read_error(std::string_view name, std::string_view error) {
  return internal::format_entry_read_error(name, error);
}

// Text counts only inside a `t` within an item, and the runs of one item share the buffer: two
// runs holding "ab" and "cd" give one string "abcd". Since blank items are dropped, a position in
// the result is not a shared-string index.
Result<std::vector<std::string>> collect_string_items(std::string_view xml_text,
                                                      std::string_view item_local_name) {
  std::vector<std::string> items;
  std::string buffer;
  bool in_item = false;
  bool in_text = false;
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = xml::next_in_whole_document(reader);
    if (!ev.ok()) return Error("解析 XLSX XML 失败: " + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    // Empty-element tags are passed over on purpose: `<t/>` has no end tag, so setting in_text for
    // it would let later text outside a `t` into the buffer.
    if (ev->kind == EventKind::kStartTag) {
      std::string_view local = xml::local_name(ev->name);
      if (local == item_local_name) {
        buffer.clear();
        in_item = true;
      } else if (local == "t" && in_item) {
        in_text = true;
      }
    } else if (ev->kind == EventKind::kEndTag) {
      std::string_view local = xml::local_name(ev->name);
      if (local == item_local_name && in_item) {
        if (!trim_white_space(buffer).empty()) items.push_back(buffer);
        in_item = false;
      } else if (local == "t") {
        in_text = false;
      }
    } else if (ev->kind == EventKind::kText && in_text) {
      // Malformed text is refused, not left out: the export could not
      // replace what the rules never saw. A reference to an entity that a
      // document type declaration may define stands for nothing (it is
      // never expanded), and the export keeps it as written.
      Status resolved = xml::append_resolved_leaving_out_entities(ev->text, &buffer);
      if (!resolved.ok()) return Error("XML 解码失败: " + resolved.error());
    }
  }
  return items;
}

// With `text` as the item, only the `t` elements below it are read; anything else in the part
// yields nothing.
Result<std::vector<std::string>> collect_comment_texts(std::string_view xml_text) {
  return collect_string_items(xml_text, "text");
}

// `in` says which element is being collected and cell_type carries the type from a `c` tag to the
// `v` inside it. So `<c t="s"><v>3</v></c>` gives nothing, as 3 is only an index, while
// `<c><v>0.14000000000000001</v></c>` gives "0.14".
Result<std::vector<std::string>> collect_sheet_texts(std::string_view xml_text) {
  std::vector<std::string> texts;
  std::string buffer;
  // A view into xml_text, not into the attribute list, so it outlives the temporary vector it is
  // read from.
  std::string_view cell_type;
  enum class In { kNothing, kItem, kValue, kHeaderFooter } in = In::kNothing;
  bool in_text = false;
  auto is_header_footer = [](std::string_view local) {
    return local == "oddHeader" || local == "oddFooter" || local == "evenHeader" || local == "evenFooter" ||
           local == "firstHeader" || local == "firstFooter";
  };
  auto finish = [&] {
    // A number's value (no type, or "n") is shown in its shortest form.
    if (in == In::kValue && (cell_type.empty() || cell_type == "n")) buffer = shown_number(buffer);
    // The state must still be kValue when the number is converted above, so it is reset last.
    if (!trim_white_space(buffer).empty()) texts.push_back(buffer);
    buffer.clear();
    in = In::kNothing;
  };
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = xml::next_in_whole_document(reader);
    if (!ev.ok()) return Error("解析 XLSX XML 失败: " + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    const std::string_view local = xml::local_name(ev->name);
    if (ev->kind == EventKind::kStartTag || ev->kind == EventKind::kEmptyTag) {
      if (local == "c") {
        // Reset for each cell: otherwise an untyped number after a `t="s"` cell would inherit "s"
        // and be skipped.
        cell_type = {};
        for (const xml::Attribute& a : xml::parse_attributes(ev->attributes)) {
          if (a.name == "t") cell_type = a.raw_value;
        }
      }
      // Placed after the cell type is taken, so an empty `c` still updates it, but before the
      // states are opened: `<v/>` or `<is/>` has no end tag that would close them.
      if (ev->kind == EventKind::kEmptyTag) continue;
      if (local == "is") {
        buffer.clear();
        in = In::kItem;
      } else if (local == "t" && in == In::kItem) {
        in_text = true;
      } else if (local == "v" && in == In::kNothing && cell_type != "s" && cell_type != "b" && cell_type != "e") {
        // Numbers, dates and the cached results of formulas.
        buffer.clear();
        in = In::kValue;
      } else if (is_header_footer(local)) {
        buffer.clear();
        in = In::kHeaderFooter;
      }
    } else if (ev->kind == EventKind::kEndTag) {
      if (local == "t") {
        in_text = false;
      } else if ((local == "is" && in == In::kItem) || (local == "v" && in == In::kValue) ||
                 (is_header_footer(local) && in == In::kHeaderFooter)) {
        // Reached only when the end tag fits the open state, so the `</v>` of a skipped cell adds
        // nothing.
        finish();
      }
    } else if (ev->kind == EventKind::kText && ((in == In::kItem && in_text) || in == In::kValue ||
                                                in == In::kHeaderFooter)) {
      // Text is appended because a comment inside an element splits it into several events; the
      // number is converted only once the whole value is there.
      Status resolved = xml::append_resolved_leaving_out_entities(ev->text, &buffer);
      if (!resolved.ok()) return Error("XML 解码失败: " + resolved.error());
    }
  }
  return texts;
}

Result<std::string> read_xlsx_shared_strings(const std::filesystem::path& path) {
  // Names the same parts that are read below; a new kind of part needs a change in both places.
  auto in_memory = [](std::string_view name) {
    return name == "xl/sharedStrings.xml" || is_xlsx_sheet_part(name) || is_xlsx_comments_part(name) ||
           is_xlsx_drawing_text_part(name);
  };
  Result<ZipReader> reader = ZipReader::open(path, "打开 XLSX 失败: ", "解压 XLSX 失败: ", in_memory);
  if (!reader.ok()) return Error(reader.error());
  std::vector<std::string> texts;
  // The shared strings are optional: without that part the sheets are still read.
  if (std::optional<uint64_t> shared = reader->find("xl/sharedStrings.xml")) {
    Result<std::string> xml_text = reader->read_text(*shared);
    if (!xml_text.ok()) return Error(xml_text.error());
    Result<std::vector<std::string>> items = collect_string_items(*xml_text, "si");
    if (!items.ok()) return Error(items.error());
    texts = std::move(*items);
  }
  std::vector<std::string> sheets;
  std::vector<std::string> comments;
  std::vector<std::string> drawings;
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    // Parts are looked up by name later, so listing a repeated name again would give its texts
    // twice.
    if (!name.ok() || reader->is_duplicate(i)) continue;
    if (is_xlsx_sheet_part(*name)) sheets.push_back(std::move(*name));
    else if (is_xlsx_comments_part(*name)) comments.push_back(std::move(*name));
    else if (is_xlsx_drawing_text_part(*name)) drawings.push_back(std::move(*name));
  }
  // Each sheet's inline strings, cell values and header and footer texts,
  // then the text of every comment, then that of text boxes and charts.
  for (const auto& [names, read] : {std::pair{&sheets, &collect_sheet_texts}, std::pair{&comments, &collect_comment_texts},
                                    std::pair{&drawings, &collect_drawing_texts}}) {
    for (const std::string& part : *names) {
      std::optional<uint64_t> index = reader->find(part);
      if (!index) continue;
      Result<std::string> xml_text = reader->read_text(*index);
      if (!xml_text.ok()) return Error(xml_text.error());
      // The three collectors have the same signature, which lets one loop call them through a
      // function pointer.
      Result<std::vector<std::string>> items = read(*xml_text);
      if (!items.ok()) return Error(items.error());
      for (std::string& item : *items) texts.push_back(std::move(item));
    }
  }
  // An item may hold line breaks itself: "a" and "b\nc" give three lines, so lines cannot be
  // mapped back to items.
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += texts[i];
  }
  return out;
}

Result<std::string> rewrite_xlsx_part(std::string_view xml_text, const SegmentTransform& transform,
                                      bool restore_numbers, const SegmentTransform* formula_transform) {
  // The caller gives no part name, so a fixed one is passed, and `worksheet` is true for every
  // part, shared strings included.
  return rewrite_package_part("xl/part.xml", xml_text, transform, /*worksheet=*/true, "解析 XLSX XML 失败: ",
                              "XLSX UTF-8 编码失败: ", restore_numbers, formula_transform);
}

const internal::PackageKind internal::kXlsxPackageKind{"XLSX", &is_xlsx_text_part, &rewrite_xlsx_part, true};

Status write_xlsx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, const OfficeExportOptions& options) {
  return internal::write_office_package(source, target, transform, options, internal::kXlsxPackageKind);
}

Status write_xlsx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, bool scrub) {
  // Options other than `scrub` keep their default values.
  return write_xlsx(source, target, transform, OfficeExportOptions{.scrub = scrub});
}

}  // namespace tr::formats
