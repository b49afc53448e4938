// Office packages and PDFs built in memory for the format tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tr::formats::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive holding `entries` in order (deflated, or stored when `store`).
std::string make_zip(const Entries& entries, bool store = false);

struct EntryInfo {
  std::string name;
  std::string content;
  uint16_t method = 0;  // ZIP_CM_*
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  uint8_t opsys = 0;
  uint32_t attributes = 0;
};
// Every entry of the archive at `path`, in order; fails the test on error.
std::vector<EntryInfo> read_zip(const std::filesystem::path& path);
// The content of the entry named `name` ("" when absent).
std::string entry_content(const std::vector<EntryInfo>& entries, const std::string& name);

// An entry of a hand-assembled archive: stored, with its name's bytes as
// they are, flagged UTF-8 or not, an optional central-directory extra field
// and, when `bad_crc`, a CRC that does not match the data.
struct RawEntry {
  std::string name;
  std::string content;
  bool utf8_flag = true;
  std::string extra = {};
  bool bad_crc = false;
};
// An archive that libzip would refuse to write (duplicate names, wrong CRCs,
// raw names with a Unicode-path extra field).
std::string make_raw_zip(const std::vector<RawEntry>& entries);
// The Unicode-path extra field (0x7075) giving `utf8_name` for `raw_name`.
std::string unicode_path_field(const std::string& raw_name, const std::string& utf8_name);
// The compressed data of the first entry named `name`, as stored.
std::string raw_entry_data(const std::filesystem::path& path, const std::string& name);

// A Word main part whose body is `body` (w: namespace declared).
std::string word_document(const std::string& body);
// A paragraph of runs, each run's text in its own `w:t` with bold formatting.
std::string word_paragraph(const std::vector<std::string>& runs);

// A one-page PDF whose page shows `text` (ASCII; empty for no text at all).
std::string make_pdf(const std::string& text);
// A one-page PDF whose page draws a form that draws the next form `fanout`
// times, `levels` deep; the innermost shows `text`. Its content expands to
// fanout^(levels-1) copies of the text.
std::string make_nested_form_pdf(int levels, int fanout, const std::string& text);

}  // namespace tr::formats::testing
