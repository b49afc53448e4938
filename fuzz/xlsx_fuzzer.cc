// Excel parts: string items and rewriting. The first byte chooses between a
// part's XML (the rest of the input) and a whole package.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/metadata.h"
#include "formats/unicode_text.h"
#include "formats/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  tr::formats::SegmentTransform identity = [](std::string_view s) { return std::string(s); };
  tr::formats::SegmentTransform changing = [](std::string_view s) {
    return s.empty() ? std::string("'\"") : std::string(s.substr(1)) + "〔人01〕";
  };
  if (data[0] & 1) {
    int fd = memfd_create("xlsx", 0);
    if (fd < 0) return 0;
    if (write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size())) {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      (void)tr::formats::read_xlsx_shared_strings(path);
      (void)tr::formats::inspect_xlsx_metadata(path);
    }
    close(fd);
    return 0;
  }
  // Parts reach the readers and writers only after a UTF-8 check.
  if (!tr::formats::is_valid_utf8(input)) return 0;
  auto items = tr::formats::collect_string_items(input, "si");
  (void)tr::formats::collect_string_items(input, "is");
  auto same = tr::formats::rewrite_xlsx_part(input, identity);
  // An unchanging transform keeps every event: the items read the same and
  // a second pass changes nothing more (text outside items may gain escapes).
  if (same.ok() && !items.ok()) std::abort();
  if (same.ok()) {
    auto again = tr::formats::rewrite_xlsx_part(*same, identity);
    if (!again.ok() || *again != *same) std::abort();
    auto items_after = tr::formats::collect_string_items(*same, "si");
    if (!items_after.ok() || *items_after != *items) std::abort();
  }
  auto changed = tr::formats::rewrite_xlsx_part(input, changing);
  if (changed.ok() && !tr::formats::rewrite_xlsx_part(*changed, identity).ok()) std::abort();
  return 0;
}
