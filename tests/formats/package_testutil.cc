/*
 * Builds ZIP archives and PDFs as byte strings for the format tests, and reads archives back from
 * disk for comparison. libzip writes the ordinary archives; the hand-assembled ones are laid out
 * field by field with a local CRC and little-endian writers. PDFs are lists of object bodies whose
 * position gives the object number, so numbers written inside the bodies must match the list's
 * order. No state is kept between calls, and failures are reported through gtest.
 */
#include "formats/package_testutil.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <deque>

#include "testsupport/temp_dir.h"

namespace tr::formats::testing {

// Writes to a growable memory source. Entry data is passed by pointer without a copy and read only
// at zip_close, so `entries` must stay alive and unchanged until then.
std::string make_zip(const Entries& entries, bool store) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // zip_close drops the archive's reference to the source; this extra one keeps the finished bytes
  // readable until zip_source_free.
  zip_source_keep(src);
  for (const auto& [name, content] : entries) {
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << name;
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    // A fixed time keeps the archive independent of when the test runs.
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), 1700000000, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  zip_source_open(src);
  std::string out(st.size, '\0');
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// Walks by index rather than by name, so entries sharing a name each come back. ZIP_CHECKCONS adds
// consistency checks that can make the opening fail.
std::vector<EntryInfo> read_zip(const std::filesystem::path& path) {
  std::vector<EntryInfo> out;
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (z == nullptr) {
    ADD_FAILURE() << "cannot open " << path << " (" << code << ")";
    return out;
  }
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    EntryInfo info;
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    info.name = st.name;
    info.method = st.comp_method;
    zip_file_t* f = zip_fopen_index(z, i, 0);
    info.content.resize(st.size);
    if (st.size > 0) {
      EXPECT_EQ(zip_fread(f, info.content.data(), st.size), static_cast<zip_int64_t>(st.size));
    }
    zip_fclose(f);
    zip_file_get_external_attributes(z, i, 0, &info.opsys, &info.attributes);
    // DOS date and time from the central directory's modification time.
    struct tm tm;
    localtime_r(&st.mtime, &tm);
    // The year counts from 1980 and seconds are halved: 2023-11-14 22:13:20 gives date
    // (43<<9)|(11<<5)|14 = 22382 and time (22<<11)|(13<<5)|10 = 45482.
    info.dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    info.dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    out.push_back(std::move(info));
  }
  zip_discard(z);
  return out;
}

// The first match wins when names repeat, and an empty entry gives the same result as an absent
// one.
std::string entry_content(const std::vector<EntryInfo>& entries, const std::string& name) {
  for (const EntryInfo& e : entries) {
    if (e.name == name) return e.content;
  }
  return "";
}

namespace {

// Bitwise CRC-32 as ZIP uses it, low bit first. 0u - (crc & 1u) is all ones or zero, so the
// polynomial is applied only when a 1 is shifted out. Empty data gives 0.
uint32_t crc32_of(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first: 0x7075 becomes the bytes 75 70.
void put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string* out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

// Local headers with their data go to `out` while the matching directory records collect in
// `central`, which is appended once all entries are placed.
std::string make_raw_zip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::string central;
  for (const RawEntry& e : entries) {
    // XOR with a nonzero constant always changes the CRC. Both headers get the same wrong value,
    // so they still agree with each other.
    const uint32_t crc = crc32_of(e.content) ^ (e.bad_crc ? 0x5A5A5A5Au : 0u);
    const uint32_t flags = e.utf8_flag ? 0x0800 : 0;
    const auto size = static_cast<uint32_t>(e.content.size());
    // Taken before the local header is appended, because the directory record must point at its
    // first byte.
    const auto offset = static_cast<uint32_t>(out.size());
    // Local header: signature, version 2.0, flags, stored, time 0, date 1980-01-01.
    put32(&out, 0x04034b50);
    for (uint32_t v : {20u, flags, 0u, 0u, 0x21u}) put16(&out, v);
    for (uint32_t v : {crc, size, size}) put32(&out, v);
    put16(&out, static_cast<uint32_t>(e.name.size()));
    put16(&out, 0);
    out += e.name + e.content;
    put32(&central, 0x02014b50);
    for (uint32_t v : {20u, 20u, flags, 0u, 0u, 0x21u}) put16(&central, v);
    for (uint32_t v : {crc, size, size}) put32(&central, v);
    // Name and extra lengths, then no comment, disk 0 and no internal attributes. The extra field
    // exists only here; the local header gives its length as 0.
    for (uint32_t v : {static_cast<uint32_t>(e.name.size()), static_cast<uint32_t>(e.extra.size()), 0u, 0u, 0u})
      put16(&central, v);
    put32(&central, 0);
    put32(&central, offset);
    central += e.name + e.extra;
  }
  const auto central_at = static_cast<uint32_t>(out.size());
  out += central;
  put32(&out, 0x06054b50);
  for (uint32_t v : {0u, 0u, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size())})
    put16(&out, v);
  put32(&out, static_cast<uint32_t>(central.size()));
  put32(&out, central_at);
  put16(&out, 0);
  return out;
}

// The CRC covers the raw name, which lets a reader tell whether the field still belongs to it. The
// length counts one version byte, four CRC bytes and the name: a 6-byte name gives 11.
std::string unicode_path_field(const std::string& raw_name, const std::string& utf8_name) {
  std::string field;
  put16(&field, 0x7075);
  put16(&field, static_cast<uint32_t>(5 + utf8_name.size()));
  field.push_back(1);  // version
  put32(&field, crc32_of(raw_name));
  return field + utf8_name;
}

std::string raw_entry_data(const std::filesystem::path& path, const std::string& name) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return "";
  }
  std::string out;
  zip_stat_t st;
  // ZIP_FL_COMPRESSED skips decompression, so the buffer is sized by comp_size and not by size.
  zip_file_t* f = zip_fopen(z, name.c_str(), ZIP_FL_COMPRESSED);
  if (f != nullptr && zip_stat(z, name.c_str(), 0, &st) == 0) {
    out.resize(st.comp_size);
    if (!out.empty()) {
      EXPECT_EQ(zip_fread(f, out.data(), out.size()), static_cast<zip_int64_t>(out.size()));
    }
  } else {
    ADD_FAILURE() << "no entry " << name;
  }
  if (f != nullptr) zip_fclose(f);
  zip_discard(z);
  return out;
}

// `body` is inserted as it is, so the caller must pass well-formed, escaped XML.
std::string word_document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

std::string word_paragraph(const std::vector<std::string>& runs) {
  std::string p = "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>";
  for (const std::string& r : runs) {
    p += "<w:r><w:rPr><w:b/></w:rPr><w:t>" + r + "</w:t></w:r>";
  }
  return p + "</w:p>";
}

namespace {

// /Length counts the data alone, without the line break before endstream.
std::string pdf_stream(const std::string& data, const std::string& dictionary = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + dictionary + " >>\nstream\n" + data + "\nendstream";
}

// A PDF of the given objects, numbered from 1; object 1 is the catalog.
std::string pdf_of(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, hence the ten-digit padding and the space
    // before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// These refer to objects 2 and 3 by number, so the catalog, page tree and page must open every
// object list in that order.
const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
const char kPages[] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char kFont[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

}  // namespace

// `text` goes into a PDF literal string unescaped, so backslashes and unbalanced parentheses need
// escaping by the caller.
std::string make_pdf(const std::string& text) {
  std::string content = text.empty() ? "" : "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
  return pdf_of({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      pdf_stream(content),
      kFont,
  });
}

// Form k is object 6 + k, and its own resources bind /X to object 7 + k. With 3 levels and fanout
// 2, object 6 draws 7 twice and 7 draws 8 twice: four texts. `levels` must be at least 1, since
// the page draws object 6.
std::string make_nested_form_pdf(int levels, int fanout, const std::string& text) {
  std::vector<std::string> objects = {
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /XObject << /X 6 0 R >> >> >>",
      pdf_stream("/X Do"),
      kFont,
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
  for (int k = 0; k < levels; ++k) {
    if (k == levels - 1) {
      objects.push_back(pdf_stream("BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET",
                                   form + "/Resources << /Font << /F1 5 0 R >> >>"));
      break;
    }
    std::string draws;
    for (int i = 0; i < fanout; ++i) draws += "/X Do ";
    objects.push_back(
        pdf_stream(draws, form + "/Resources << /XObject << /X " + std::to_string(7 + k) + " 0 R >> >>"));
  }
  return pdf_of(objects);
}

}  // namespace tr::formats::testing
