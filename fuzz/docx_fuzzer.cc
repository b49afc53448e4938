// Word parts: text extraction and rewriting. The first byte chooses between
// a part's XML (the rest of the input) and a whole package.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/docx.h"
#include "formats/unicode_text.h"
#include "formats/xml.h"

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The events of `doc` written back one by one.
std::string as_read(std::string_view doc) {
  std::string out;
  tr::formats::xml::Reader reader(doc);
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok() || ev->kind == tr::formats::xml::EventKind::kEnd) break;
    tr::formats::xml::append_event(*ev, &out);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  tr::formats::SegmentTransform identity = [](std::string_view s) { return std::string(s); };
  tr::formats::SegmentTransform changing = [](std::string_view s) { return upper_ascii(s) + "<&>"; };
  if (data[0] & 1) {
    // A whole package, read from an in-memory file.
    int fd = memfd_create("docx", 0);
    if (fd < 0) return 0;
    if (write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size())) {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      (void)tr::formats::read_docx_text(path);
    }
    close(fd);
    return 0;
  }
  // Parts reach the readers and writers only after a UTF-8 check.
  if (!tr::formats::is_valid_utf8(input)) return 0;
  auto lines = tr::formats::docx_part_lines(input);
  auto same = tr::formats::rewrite_docx_part(input, identity);
  // The writer refuses unresolvable references in any text, the reader only
  // in the text it reads.
  if (lines.ok() && !same.ok() && same.error().rfind("XML 解码失败", 0) != 0) std::abort();
  if (!lines.ok() && same.ok() && lines.error().rfind("XML 解码失败", 0) != 0) std::abort();
  // An unchanging transform gives the part back as read: byte for byte but
  // for end tags, which are written by name.
  if (same.ok() && *same != as_read(input)) std::abort();
  auto changed = tr::formats::rewrite_docx_part(input, changing);
  if (changed.ok()) {
    // Rewritten output is well-formed again.
    if (!tr::formats::rewrite_docx_part(*changed, identity).ok()) std::abort();
  }
  return 0;
}
