// The XML tokenizer and the metadata readers built on it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/metadata.h"
#include "formats/unicode_text.h"
#include "formats/xml.h"

using tr::formats::xml::EventKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  tr::formats::xml::Reader reader(doc);
  std::string raw;
  bool ok = true;
  for (;;) {
    auto ev = reader.next();
    // A tokenizer error leaves raw with just the events before it, so the comparison with doc
    // below is skipped.
    if (!ev.ok()) {
      ok = false;
      break;
    }
    if (ev->kind == EventKind::kEnd) break;
    raw.append(ev->raw);
    if (ev->kind == EventKind::kText) (void)tr::formats::xml::resolve_references(ev->text);
    if (ev->kind == EventKind::kStartTag || ev->kind == EventKind::kEmptyTag) {
      for (const auto& a : tr::formats::xml::parse_attributes(ev->attributes)) {
        (void)tr::formats::xml::resolve_references(a.raw_value);
      }
    }
  }
  // A document read to its end is exactly the concatenation of its events.
  if (ok && raw != doc) std::abort();

  (void)tr::formats::read_office_properties(doc, tr::formats::core_property_fields());
  (void)tr::formats::count_note_elements(doc, "footnote", true);
  // Scrubbing has to agree with the tokenizer. Input the tokenizer rejects must be refused here
  // too, and input it reads to the end must be scrubbed if it is also valid UTF-8. Input that
  // tokenizes but is not UTF-8 may go either way, so neither check covers it.
  auto scrubbed = tr::formats::scrub_core_properties(doc);
  if (!ok && scrubbed.ok()) std::abort();
  if (ok && tr::formats::is_valid_utf8(doc) && !scrubbed.ok()) std::abort();
  return 0;
}
