// Atomic replacement of stored files.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tr {

// Writes `contents` to a temporary file beside `target` named
// "{target file name}.{random uuid}.tmp", flushes it to disk, and renames it
// over `target`. On any failure the temporary file is removed and `target`
// is left as it was. The error is the system's text (os_error_text); callers
// frame it with their own message.
Status write_file_atomic(const std::filesystem::path& target, std::string_view contents);

// Reads a whole file. Error: the system's text (os_error_text).
Result<std::string> read_file(const std::filesystem::path& path);

// A random version-4 UUID in its 36-character lower-case text form.
std::string random_uuid_v4();

}  // namespace tr
