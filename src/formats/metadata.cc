/*
 * Finds the hidden properties of Word and Excel packages and strips them from single parts. The
 * inspecting side opens an archive, pulls out a few parts and turns them into MetadataItem rows; a
 * failed open is an error, while a part that is absent or unreadable simply adds nothing. The
 * scrubbing side takes the XML of one part and returns a new string, and a parse failure there is
 * an error, so half a part is not passed off as a result. Both sides loop over xml::Reader events,
 * and scrubbing copies the events through except where a value has to go. The constant tables are
 * the sole shared state, so calls do not depend on one another.
 */
#include "formats/metadata.h"

#include <array>
#include <optional>

#include "formats/unicode_text.h"
#include "formats/xlsx.h"
#include "formats/xml.h"
#include "formats/zip_archive.h"

namespace tr::formats {
namespace {

using xml::EventKind;

// These are the core fields that get reported. is_core_scrub_field is wider: category, lastPrinted
// and description are emptied on export without being listed as findings. Row order has no effect
// on the report, which follows the document.
constexpr std::array<OfficePropertyField, 5> kCoreFields{{
    {"creator", "author", "作者"},
    {"lastModifiedBy", "last_modified_by", "最后修改人"},
    {"title", "title", "标题"},
    {"subject", "subject", "主题"},
    {"keywords", "keywords", "关键词"},
}};

// is_app_scrub_field names the same two elements, so a row added here is reported but not emptied
// until it is added there as well.
constexpr std::array<OfficePropertyField, 2> kAppFields{{
    {"Company", "company", "公司"},
    {"Manager", "manager", "经理"},
}};

// A part that is absent and one that cannot be read both come back as nullopt, which lets the
// inspecting functions skip either with one test.
std::optional<std::string> read_entry_text(const ZipReader& reader, std::string_view name) {
  std::optional<uint64_t> index = reader.find(name);
  if (!index) return std::nullopt;
  Result<std::string> text = reader.read_text(*index);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// A zero count adds no item, so callers pass their counts without testing them. A count of 3 with
// the noun "批注" gives the detail "批注 3 条".
void add_count_item(size_t count, std::string_view kind, std::string_view label,
                    std::string_view noun, std::vector<MetadataItem>* items) {
  if (count == 0) return;
  items->push_back(MetadataItem{std::string(kind), std::string(label),
                                std::string(noun) + " " + std::to_string(count) + " 条"});
}

// The file name a path or URL ends with: after its last slash or
// backslash, written as it is or percent-encoded ("%5C", "%2F").
std::string_view bare_file_name(std::string_view path) {
  // Stays 0 when there is no separator, so a bare name is returned whole. inspect_docx_metadata
  // relies on that when it compares the result with its input.
  size_t from = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      // For a path that ends in a slash this equals path.size(), where substr is still valid and
      // gives an empty name.
      from = i + 1;
    } else if (path[i] == '%' && i + 2 < path.size() && ((path[i + 1] == '5' && (path[i + 2] | 0x20) == 'c') ||
                                                          (path[i + 1] == '2' && (path[i + 2] | 0x20) == 'f'))) {
      // Steps over the three characters of the escape. OR-ing with 0x20 folds the hex letter to
      // lower case, so "%5C" and "%5c" both match. In "C:%5Cx.dotm" the escape starts at 2, so the
      // name starts at 5. The loop still visits the two digits, but they match neither branch and
      // leave the position alone.
      from = i + 3;
    }
  }
  // The result is a view into the caller's string, so that string has to outlive it.
  return path.substr(from);
}

// The label is used twice, as the item's label and as the opening of its detail. White space
// around the path is trimmed for display.
void add_path_item(std::string_view kind, std::string_view label, std::string_view path,
                   std::vector<MetadataItem>* items) {
  items->push_back(MetadataItem{std::string(kind), std::string(label),
                                std::string(label) + "「" + std::string(trim_white_space(path)) + "」"});
}

bool is_property_part(std::string_view name) {
  return name == "docProps/core.xml" || name == "docProps/app.xml" || is_package_core_properties(name);
}

// The core properties' part: "docProps/core.xml", else the one some
// writers keep under package/services/metadata/core-properties/.
std::string core_properties_part(const ZipReader& reader) {
  // The standard location wins even if the archive also holds a part in the other folder.
  if (reader.find("docProps/core.xml")) return "docProps/core.xml";
  for (uint64_t i = 0; i < reader.entry_count(); ++i) {
    Result<std::string> name = reader.entry_name(i);
    // With several candidates, the first one in archive order is taken.
    if (name.ok() && is_package_core_properties(*name)) return *name;
  }
  // Nothing was found, but a name is still returned: looking it up yields nullopt in
  // read_entry_text, so add_properties needs no special case.
  return "docProps/core.xml";
}

void add_properties(const ZipReader& reader, std::vector<MetadataItem>* items) {
  // Held in a named string because the pair below keeps just a view of it, which must stay valid
  // through the loop.
  const std::string core = core_properties_part(reader);
  for (auto [part, fields] : {std::pair{std::string_view(core), core_property_fields()},
                              std::pair{std::string_view("docProps/app.xml"), app_property_fields()}}) {
    if (std::optional<std::string> text = read_entry_text(reader, part)) {
      for (MetadataItem& item : read_office_properties(*text, fields)) items->push_back(std::move(item));
    }
  }
}

// "Sheet1", "Sheet12" and plain "Sheet" count as default names; "Sheet1a" and "sheet1" do not,
// since the prefix is case-sensitive and the rest must be digits. Passing the prefix test means
// the name has at least five characters, so the second substr is in range.
bool is_default_sheet_name(std::string_view name) {
  if (name.substr(0, 5) != "Sheet") return false;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> custom_sheet_names(std::string_view workbook) {
  std::vector<std::string> names;
  xml::Reader reader(workbook);
  for (;;) {
    Result<xml::Event> ev = reader.next();
    // A malformed workbook ends the scan quietly, and the names gathered up to that point are
    // still returned.
    if (!ev.ok() || ev->kind == EventKind::kEnd) break;
    if ((ev->kind != EventKind::kStartTag && ev->kind != EventKind::kEmptyTag) ||
        xml::local_name(ev->name) != "sheet") {
      continue;
    }
    for (const xml::Attribute& attr : xml::parse_attributes(ev->attributes)) {
      if (xml::local_name(attr.name) != "name") continue;
      Result<std::string> value = xml::resolve_references(attr.raw_value);
      if (!value.ok()) continue;
      // Trimming comes before the default-name test, so " Sheet2 " is left out too.
      std::string_view trimmed = trim_white_space(*value);
      if (trimmed.empty() || is_default_sheet_name(trimmed)) continue;
      names.emplace_back(trimmed);
    }
  }
  return names;
}

// Copies the part event by event and drops the text and CDATA found inside elements that is_field
// accepts. The tags themselves stay, so a creator element holding "Li" becomes an empty creator
// element and the part keeps its structure.
Result<std::string> scrub_properties(std::string_view xml_text, bool (*is_field)(std::string_view),
                                     std::string_view part) {
  std::string out;
  out.reserve(xml_text.size());
  // Number of accepted elements currently open. A counter rather than a flag keeps the outer
  // element in force after a nested accepted one closes.
  int depth = 0;
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok()) return Error("解析 docProps/" + std::string(part) + " 失败: " + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    // Empty-element tags are not counted: no end tag follows to bring the depth back down, and
    // later text would be dropped by mistake.
    if (ev->kind == EventKind::kStartTag && is_field(xml::local_name(ev->name))) {
      ++depth;
    } else if (ev->kind == EventKind::kEndTag && is_field(xml::local_name(ev->name)) && depth > 0) {
      --depth;
    } else if ((ev->kind == EventKind::kText || ev->kind == EventKind::kCData) && depth > 0) {
      // This also catches text in child elements, whatever their names, because the depth stays
      // above zero until the accepted element closes. scrub_custom_properties depends on it.
      continue;
    }
    xml::append_event(*ev, &out);
  }
  // Checked on the finished output, so bad bytes copied from the input surface as an error rather
  // than in the exported part.
  Status utf8 = check_utf8(out);
  if (!utf8.ok()) return Error(std::string(part) + " UTF-8 编码失败: " + utf8.error());
  return out;
}

bool is_app_scrub_field(std::string_view local) { return local == "Company" || local == "Manager"; }

}  // namespace

// The span views a constant table with static storage, so it stays valid for the life of the
// program.
std::span<const OfficePropertyField> core_property_fields() { return kCoreFields; }
std::span<const OfficePropertyField> app_property_fields() { return kAppFields; }

std::vector<MetadataItem> read_office_properties(std::string_view xml_text,
                                                 std::span<const OfficePropertyField> fields) {
  std::vector<MetadataItem> items;
  // Points at the table row of the field being read, or is null outside a listed field. Text is
  // collected just while it is set.
  const OfficePropertyField* current = nullptr;
  std::string value;
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok() || ev->kind == EventKind::kEnd) break;
    if (ev->kind == EventKind::kStartTag) {
      // Every start tag resets the state, so a listed field that contains a child element with its
      // own start tag is abandoned and yields no item.
      current = nullptr;
      std::string_view local = xml::local_name(ev->name);
      for (const OfficePropertyField& f : fields) {
        if (f.element == local) current = &f;
      }
      value.clear();
    } else if (ev->kind == EventKind::kText && current != nullptr) {
      std::string resolved;
      // Resolved into a separate string first, so a piece whose references fail adds nothing while
      // the other pieces of the value are kept. Text may arrive in several events, hence the
      // appending.
      if (xml::append_resolved(ev->text, &resolved).ok()) value += resolved;
    } else if (ev->kind == EventKind::kEndTag && current != nullptr) {
      // The end tag's name needs no check: a nested start tag would have replaced or cleared the
      // current row, so in well-formed XML this tag closes the field itself.
      std::string_view trimmed = trim_white_space(value);
      if (!trimmed.empty()) {
        std::string detail(current->label);
        detail += "「";
        detail += trimmed;
        detail += "」";
        items.push_back(MetadataItem{std::string(current->kind), std::string(current->label),
                                     std::move(detail)});
      }
      // Without this, white space between elements would be collected as more text for the closed
      // field, and the next end tag would report it again.
      current = nullptr;
    }
  }
  return items;
}

size_t count_note_elements(std::string_view xml_text, std::string_view local_name,
                           bool skip_separators) {
  size_t count = 0;
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok() || ev->kind == EventKind::kEnd) break;
    if (ev->kind != EventKind::kStartTag || xml::local_name(ev->name) != local_name) continue;
    // Decided per element. With skip_separators, footnotes with the ids -1, 0, 1 and 2 give a
    // count of 2.
    bool separator = false;
    if (skip_separators) {
      for (const xml::Attribute& attr : xml::parse_attributes(ev->attributes)) {
        if (xml::local_name(attr.name) != "id") continue;
        Result<std::string> value = xml::resolve_references(attr.raw_value);
        if (value.ok() && (*value == "0" || *value == "-1")) separator = true;
      }
    }
    if (!separator) ++count;
  }
  return count;
}

// Items come out in a fixed order: properties, templates, comments, footnotes, endnotes. After the
// archive is open, a part that fails to read or parse costs its own findings and does not fail the
// call.
Result<std::vector<MetadataItem>> inspect_docx_metadata(const std::filesystem::path& path) {
  // Matches the parts that the rest of the function reads; keep it in step when a read is added or
  // removed below.
  auto in_memory = [](std::string_view name) {
    return is_property_part(name) || name == "word/comments.xml" || name == "word/footnotes.xml" ||
           (name.starts_with("word/_rels/") && name.ends_with(".rels")) || name == "word/endnotes.xml";
  };
  Result<ZipReader> reader = ZipReader::open(path, "打开 DOCX 失败: ", "解压 DOCX 失败: ", in_memory);
  if (!reader.ok()) return Error(reader.error());
  std::vector<MetadataItem> items;
  add_properties(*reader, &items);
  // Every attached template, whichever part's relationships attach it.
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    // The read below goes by name, so without the duplicate test two entries of one name would
    // look up the same entry and list its templates twice.
    if (!name.ok() || !name->starts_with("word/_rels/") || !name->ends_with(".rels") || reader->is_duplicate(i)) {
      continue;
    }
    if (std::optional<std::string> rels = read_entry_text(*reader, *name)) {
      for (const std::string& path : attached_template_paths(*rels)) {
        // A bare file name names no folder, and the scrub keeps it.
        if (bare_file_name(path) != path) add_path_item("template_path", "模板路径", path, &items);
      }
    }
  }
  // Comments are counted without skipping ids, because an id of 0 can belong to a real comment.
  // Footnotes and endnotes below do skip the separator ids.
  if (std::optional<std::string> text = read_entry_text(*reader, "word/comments.xml")) {
    add_count_item(count_note_elements(*text, "comment", false), "comments", "批注", "批注", &items);
  }
  if (std::optional<std::string> text = read_entry_text(*reader, "word/footnotes.xml")) {
    add_count_item(count_note_elements(*text, "footnote", true), "footnotes", "脚注", "脚注", &items);
  }
  if (std::optional<std::string> text = read_entry_text(*reader, "word/endnotes.xml")) {
    add_count_item(count_note_elements(*text, "endnote", true), "endnotes", "尾注", "尾注", &items);
  }
  return items;
}

Result<std::vector<MetadataItem>> inspect_xlsx_metadata(const std::filesystem::path& path) {
  auto in_memory = [](std::string_view name) {
    return is_property_part(name) || name == "xl/workbook.xml" || is_xlsx_comments_part(name);
  };
  Result<ZipReader> reader = ZipReader::open(path, "打开 XLSX 失败: ", "解压 XLSX 失败: ", in_memory);
  if (!reader.ok()) return Error(reader.error());
  std::vector<MetadataItem> items;
  add_properties(*reader, &items);
  // Collected while the workbook part is at hand but reported after the saved path, which keeps
  // the order the items are promised in.
  std::vector<std::string> names;
  if (std::optional<std::string> workbook = read_entry_text(*reader, "xl/workbook.xml")) {
    names = custom_sheet_names(*workbook);
    const std::string path = saved_folder_path(*workbook);
    if (!trim_white_space(path).empty()) add_path_item("saved_path", "保存路径", path, &items);
  }
  // A workbook can spread its comments over several parts, so the counts are summed and reported
  // as one item.
  size_t comments = 0;
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    if (!name.ok() || !is_xlsx_comments_part(*name) || reader->is_duplicate(i)) continue;
    // Read by index, since the loop already stands on the entry. A part that fails to read leaves
    // the total as it was.
    Result<std::string> text = reader->read_text(i);
    if (text.ok()) comments += count_note_elements(*text, "comment", false);
  }
  if (!names.empty()) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) joined += "、";
      joined += names[i];
    }
    // Custom names share a single item: "预算" and "名单" give "工作表名（预算、名单）".
    items.push_back(MetadataItem{"sheet_names", "工作表名", "工作表名（" + joined + "）"});
  }
  add_count_item(comments, "comments", "批注", "批注", &items);
  return items;
}

bool is_package_core_properties(std::string_view name) {
  constexpr std::string_view kFolder = "package/services/metadata/core-properties/";
  constexpr std::string_view kSuffix = ".psmdcp";
  // The strict size test asks for at least one character between folder and suffix. It also comes
  // first so that the subtraction for the suffix cannot wrap below zero.
  return name.size() > kFolder.size() + kSuffix.size() && name.substr(0, kFolder.size()) == kFolder &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool is_core_scrub_field(std::string_view local) {
  return local == "title" || local == "subject" || local == "creator" || local == "category" ||
         local == "keywords" || local == "lastPrinted" || local == "description" ||
         local == "lastModifiedBy";
}

Result<std::string> scrub_core_properties(std::string_view xml_text) {
  return scrub_properties(xml_text, &is_core_scrub_field, "core.xml");
}

Result<std::string> scrub_app_properties(std::string_view xml_text) {
  return scrub_properties(xml_text, &is_app_scrub_field, "app.xml");
}

// The values sit in typed child elements of `property`, so matching the outer element is enough:
// scrub_properties drops text at whatever level below it. Property names are attributes and stay.
Result<std::string> scrub_custom_properties(std::string_view xml_text) {
  return scrub_properties(
      xml_text, [](std::string_view local) { return local == "property"; }, "custom.xml");
}

namespace {

// Writes the start or empty-element tag `tag`, whose attributes are
// `attributes`, with each value as `write_value(attribute, out)` appends it
// (escaped, without its quotes, which stay as read).
template <typename WriteValue>
void append_tag_with_values(const xml::Event& tag, const std::vector<xml::Attribute>& attributes,
                            WriteValue write_value, std::string* out) {
  out->push_back('<');
  out->append(tag.name);
  for (const xml::Attribute& a : attributes) {
    // Attributes are written with one space between them, so the original spacing inside a
    // rewritten tag is not kept. Callers therefore send just the tags they change through here.
    out->push_back(' ');
    out->append(a.name);
    // Reads the character just before the value, which is its opening quote. This needs raw_value
    // to be a view into the tag's own text, as the attributes passed here from
    // xml::parse_attributes are; a value held in a separate string would make this read out of
    // bounds.
    const char quote = a.raw_value.data()[-1];
    out->push_back('=');
    out->push_back(quote);
    write_value(a, out);
    out->push_back(quote);
  }
  out->append(tag.kind == EventKind::kEmptyTag ? "/>" : ">");
}

// Elements that describe a person in custom XML (document-information
// panels, SharePoint person fields), and the fields of theirs that name the
// person.
bool is_person_element(std::string_view local) {
  return local == "relatedPerson" || local == "Person" || local == "UserInfo";
}
// The comparison is case-sensitive, hence both spellings. scrub_person_names applies these names
// just inside a person element, so a DisplayName elsewhere in custom XML keeps its text.
bool is_person_field(std::string_view local) {
  return local == "displayName" || local == "DisplayName" || local == "accountName" || local == "AccountName" ||
         local == "AccountId";
}

}  // namespace

// Works in two passes over the same text: the first collects comment authors, the second writes
// the output. The second needs the complete author list to recognise the prefix of a comment.
Result<std::string> scrub_person_names(std::string_view name, std::string_view xml_text) {
  const bool persons = name.find("persons/") != std::string_view::npos;
  // `displayName` and `name` are common attribute names, so they are limited to the persons parts
  // and to customWorkbookView; the other names are matched on whatever element carries them.
  auto is_name_attribute = [persons](std::string_view element, std::string_view local) {
    return local == "author" || local == "initials" || local == "userId" || local == "userName" ||
           (persons && local == "displayName") ||
           (element == "customWorkbookView" && local == "name");
  };
  // The authors of workbook comments, to find the "{author}:" Excel writes
  // at the start of each comment.
  std::vector<std::string> authors;
  {
    xml::Reader reader(xml_text);
    bool in_author = false;
    for (;;) {
      Result<xml::Event> ev = reader.next();
      // A parse error can be ignored in this pass, because the second pass reads the same text and
      // reports it.
      if (!ev.ok() || ev->kind == EventKind::kEnd) break;
      if (ev->kind == EventKind::kStartTag && xml::local_name(ev->name) == "author") {
        in_author = true;
        // The slot is added before in_author lets text through, so authors.back() below refers to
        // an existing string. An author without text leaves an empty entry, which the prefix
        // search skips.
        authors.emplace_back();
      } else if (ev->kind == EventKind::kEndTag) {
        in_author = false;
      } else if (ev->kind == EventKind::kText && in_author) {
        (void)xml::append_resolved(ev->text, &authors.back());
      }
    }
  }
  std::string out;
  out.reserve(xml_text.size());
  xml::Reader reader(xml_text);
  int in_author = 0;
  int in_person = 0;        // open person elements
  int in_person_field = 0;  // open fields naming a person, inside one
  bool comment_start = false;  // inside a comment, before its first text
  bool in_t = false;
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok()) return Error("解析 " + std::string(name) + " 失败: " + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    const std::string_view local = xml::local_name(ev->name);
    switch (ev->kind) {
      case EventKind::kStartTag:
      case EventKind::kEmptyTag: {
        // Empty-element tags leave the counters and flags alone, since no end tag would follow to
        // undo the change. Their attributes are still examined below.
        if (ev->kind == EventKind::kStartTag) {
          if (local == "author") ++in_author;
          if (local == "comment") comment_start = true;
          if (local == "t") in_t = true;
          if (is_person_element(local)) ++in_person;
          if (in_person > 0 && is_person_field(local)) ++in_person_field;
        }
        bool named = false;
        for (const xml::Attribute& a : xml::parse_attributes(ev->attributes)) {
          // An attribute that is already empty does not count, so a tag with nothing to remove is
          // copied as read, spacing included.
          named = named || (is_name_attribute(local, xml::local_name(a.name)) && !a.raw_value.empty());
        }
        if (!named) {
          xml::append_event(*ev, &out);
          break;
        }
        append_tag_with_values(
            *ev, xml::parse_attributes(ev->attributes),
            [&](const xml::Attribute& a, std::string* value) {
              // Appending nothing leaves the attribute in place with an empty value. Other values
              // are still in escaped form and are copied without escaping them again.
              if (!is_name_attribute(local, xml::local_name(a.name))) value->append(a.raw_value);
            },
            &out);
        break;
      }
      case EventKind::kEndTag:
        if (local == "author" && in_author > 0) --in_author;
        if (is_person_field(local) && in_person_field > 0) --in_person_field;
        if (is_person_element(local) && in_person > 0) --in_person;
        if (local == "comment") comment_start = false;
        if (local == "t") in_t = false;
        xml::append_event(*ev, &out);
        break;
      case EventKind::kText:
      case EventKind::kCData: {
        // Just the text goes; the author elements stay. Comments refer to authors by position in
        // that list, so removing an element would shift those references.
        if (in_author > 0 || in_person_field > 0) break;
        // Requiring in_t keeps white space between tags from using up the flag. Once the first
        // text of a comment has been seen, later runs are left alone, even if they begin with an
        // author's name.
        if (comment_start && in_t && ev->kind == EventKind::kText) {
          comment_start = false;
          std::string text;
          if (xml::append_resolved(ev->text, &text).ok()) {
            for (const std::string& author : authors) {
              // Compared after references are resolved, on both sides, so an author "A&B" is found
              // even though the file spells the ampersand as a reference. For the author "Li", the
              // text "Li: check" becomes " check".
              if (!author.empty() && text.rfind(author + ":", 0) == 0) {
                xml::append_escaped(std::string_view(text).substr(author.size() + 1), &out);
                text.clear();
                break;
              }
            }
            // Empty here means the remainder has just been written, or there was nothing to write,
            // so the original event must not be appended as well.
            if (text.empty()) break;
          }
        }
        xml::append_event(*ev, &out);
        break;
      }
      default:
        xml::append_event(*ev, &out);
        break;
    }
  }
  return out;
}

namespace {

// Matching the end of the type accepts the relationship whichever namespace address precedes the
// last segment.
bool is_template_relationship(const std::vector<xml::Attribute>& attributes) {
  for (const xml::Attribute& a : attributes) {
    if (a.name == "Type" && a.raw_value.ends_with("/attachedTemplate")) return true;
  }
  return false;
}

// The values of the attribute named `name` of the elements of local name
// `element` that `accept` takes, references resolved, in order; the first
// only unless `all`.
std::vector<std::string> attribute_values(std::string_view xml_text, std::string_view element, std::string_view name,
                                          bool (*accept)(const std::vector<xml::Attribute>&), bool all) {
  std::vector<std::string> out;
  xml::Reader reader(xml_text);
  for (;;) {
    Result<xml::Event> ev = reader.next();
    // Malformed XML ends the search with the values found so far; the path lookups built on this
    // have no way to report an error.
    if (!ev.ok() || ev->kind == EventKind::kEnd) return out;
    if ((ev->kind != EventKind::kStartTag && ev->kind != EventKind::kEmptyTag) ||
        xml::local_name(ev->name) != element) {
      continue;
    }
    const std::vector<xml::Attribute> attributes = xml::parse_attributes(ev->attributes);
    if (accept != nullptr && !accept(attributes)) continue;
    for (const xml::Attribute& a : attributes) {
      if (a.name != name) continue;
      Result<std::string> value = xml::resolve_references(a.raw_value);
      // If the references cannot be resolved, the value is returned as written rather than lost.
      out.push_back(value.ok() ? *value : std::string(a.raw_value));
      if (!all) return out;
      // Leaves the attribute loop, so an element contributes at most one value; the outer loop
      // then goes on to the next element.
      break;
    }
  }
}

// The first of attribute_values; empty when none.
std::string first_attribute(std::string_view xml_text, std::string_view element, std::string_view name,
                            bool (*accept)(const std::vector<xml::Attribute>&)) {
  std::vector<std::string> values = attribute_values(xml_text, element, name, accept, false);
  return values.empty() ? std::string() : std::move(values.front());
}

}  // namespace

std::string saved_folder_path(std::string_view workbook_xml) {
  return first_attribute(workbook_xml, "absPath", "url", nullptr);
}

std::string attached_template_path(std::string_view settings_relationships) {
  return first_attribute(settings_relationships, "Relationship", "Target", &is_template_relationship);
}

std::vector<std::string> attached_template_paths(std::string_view relationships) {
  return attribute_values(relationships, "Relationship", "Target", &is_template_relationship, true);
}

Result<std::string> scrub_saved_paths(std::string_view name, std::string_view xml_text) {
  // The part's name picks one of two jobs: relationship parts get template targets shortened,
  // other parts lose their absPath elements.
  const bool relationships = name.ends_with(".rels");
  // A plain text search spares the parts without the word a parse and a rewrite. It also means a
  // malformed part that lacks the word is returned as it is, with no error.
  if (xml_text.find(relationships ? "attachedTemplate" : "absPath") == std::string_view::npos) {
    return std::string(xml_text);
  }
  std::string out;
  out.reserve(xml_text.size());
  xml::Reader reader(xml_text);
  int skipping = 0;  // open elements inside a left-out absPath
  for (;;) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok()) return Error("解析 " + std::string(name) + " 失败: " + ev.error());
    if (ev->kind == EventKind::kEnd) break;
    if (skipping > 0) {
      // Starts at 1 for absPath itself. A nested start tag raises it to 2 and its end tag lowers
      // it to 1; the end tag of absPath brings it to 0 and is itself left out by the continue.
      if (ev->kind == EventKind::kStartTag) ++skipping;
      if (ev->kind == EventKind::kEndTag) --skipping;
      continue;
    }
    const bool tag = ev->kind == EventKind::kStartTag || ev->kind == EventKind::kEmptyTag;
    const std::string_view local = tag ? xml::local_name(ev->name) : std::string_view();
    if (!relationships && local == "absPath") {
      // The empty-element form has no content or end tag, so dropping the tag is enough. Setting
      // the counter there would swallow what follows.
      if (ev->kind == EventKind::kStartTag) skipping = 1;
      continue;
    }
    // Left empty for everything but Relationship tags, which sends those other events straight to
    // the unchanged copy below.
    const std::vector<xml::Attribute> attributes =
        relationships && local == "Relationship" ? xml::parse_attributes(ev->attributes) : std::vector<xml::Attribute>{};
    if (attributes.empty() || !is_template_relationship(attributes)) {
      xml::append_event(*ev, &out);
      continue;
    }
    append_tag_with_values(
        *ev, attributes,
        [](const xml::Attribute& a, std::string* value) {
          if (a.name == "Target") {
            // Resolved before shortening, so a slash written as a character reference is seen as a
            // separator. The bare name is a view into `target`, which lives until it has been
            // escaped and appended.
            if (Result<std::string> target = xml::resolve_references(a.raw_value); target.ok()) {
              xml::append_escaped(bare_file_name(*target), value);
              return;
            }
          }
          value->append(a.raw_value);
        },
        &out);
  }
  return out;
}

}  // namespace tr::formats
