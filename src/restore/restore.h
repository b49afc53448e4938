// Restore: puts the originals back in place of the placeholder tokens of a
// text, typically a redacted document rewritten by an outside assistant.
//
// Every token-like mark (an opening bracket out of 〔 【 [ ( （, one CJK
// character, optional white space, two or more digits, a closing bracket out
// of 〕 】 ] ) ）) is looked up exactly by its whole text, and failing that by
// a tolerant key that ignores the brackets and all white space. Marks
// rewritten further (other brackets such as ［ ］, one digit or leading
// zeros, digits of another script such as ０１, invisible format characters
// inside) are taken for the known token with the same category character and
// number. A tolerant hit is restored when the caller has confirmed the
// tolerant hits of the document, otherwise left as written and reported as a
// fuzzy segment: a leftover of a known token never passes as plain text.
//
// Stateless and safe to call from any thread at once; the only thing kept is
// the placeholder pattern, compiled once per process.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"
#include "model/rules.h"

namespace re2 {
class RE2;
}

namespace tr::restore {

// Every opening bracket a mark that restore_text reads may begin with: those
// of the tokens and of their rewritten leftovers. Text without any of them
// holds no mark.
std::span<const std::string_view> token_opening_brackets();

// The compiled placeholder pattern, built on first use under a once-only guard.
const re2::RE2& init_placeholder_regex();

// Restores one text against one mapping list. Never fails. Only `token` and
// `orig` of the entries are used. The list is read as the engine reads a
// session's table (redactor/session_table.h): an entry giving a token of an
// earlier entry (by category and number) to another original is void, and
// of two entries with the same token text (or the same tolerant key) the
// earlier one holds. Reading the segments in order, each
// restored segment as its `orig`, each fuzzy segment as its `raw` and each
// plain segment as its text, gives back `restored_text`.
model::DocRestoreResult restore_text(std::string_view doc_id, std::string_view text,
                                     const std::vector<model::MappingEntry>& mappings, bool fuzzy_confirmed);

// The text transform of a restored Office export: restore_text of each segment
// text, keeping only the restored text; the fuzzy segments it holds back are
// added to `*fuzzy_count` when given, so that the export can check what it
// actually writes. The lookup tables are built once, when the closure is
// made. Holds references to `doc_id`, `mappings` and `fuzzy_count`;
// REQUIRES: all outlive the returned function.
std::function<std::string(std::string_view)> restore_text_closure(const std::string& doc_id,
                                                                  const std::vector<model::MappingEntry>& mappings,
                                                                  bool fuzzy_confirmed,
                                                                  uint64_t* fuzzy_count = nullptr);

// The tolerant key of a token: brackets out of ( ) [ ] 【 】 〔 〕 （ ） stripped
// from both ends, then every Unicode White_Space character removed.
std::string tolerant_token_key(std::string_view token);

}  // namespace tr::restore
