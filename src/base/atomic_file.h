// Atomic replacement of stored files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr {

// Writes `contents` to a temporary file beside `target` named
// "{target file name}.{random uuid}.tmp", flushes it to disk, and renames it
// over `target`. On any failure the temporary file is removed and `target`
// is left as it was. The error is the system's text (os_error_text); callers
// frame it with their own message.
Status write_file_atomic(const std::filesystem::path& target, std::string_view contents);

// Writes all of `data` to `fd`, going on after interrupted and partial
// writes. Error: the system's text.
Status write_all(int fd, std::string_view data);

// Creates `path` as a new file (never replacing anything there, never
// following a link), writes `contents` into it and flushes it to disk. On
// failure the file is removed. Error: the system's text.
Status write_new_file_synced(const std::filesystem::path& path, std::string_view contents);

// Gives the file `from` the name `to` unless something (a file, a folder, a
// link, also a dangling one) already has that name, in one step: a reader
// of `to` sees nothing or the whole file, never an empty or partial one.
// Uses renameat2 with RENAME_NOREPLACE; where the file system does not
// offer it, a hard link then the removal of `from`; where it has no hard
// links either, an exclusively created placeholder that the rename then
// replaces. Returns 0, or the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads a whole regular file of at most kMaxConfigFileBytes, without ever
// blocking on a FIFO or a device (see base/user_file.h). Error: the system's
// text (os_error_text) or the texts of read_regular_file.
Result<std::string> read_file(const std::filesystem::path& path);

// Renames `file` to "{file}.{label}-{yyyymmddThhmmssZ}" beside it (UTC; with
// "-2", "-3", ... added when that name is taken), so that a stored file this
// program cannot read is kept whole instead of being replaced. Returns the
// new path. Error: the system's text.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, std::string_view label);

// Removes what saves of this kind leave behind when the process is killed
// between writing and renaming: files in `dir` named "{prefix}{uuid}.tmp"
// for one of `prefixes` (a random UUID in its 36-character form, as the
// saves name them) that were last modified at least `min_age` ago; a younger
// one may belong to a save running now in another process. Anything else is
// left alone. Returns how many were removed; a folder that cannot be read
// removes nothing.
size_t remove_stale_temporary_files(const std::filesystem::path& dir, const std::vector<std::string_view>& prefixes,
                                    std::chrono::seconds min_age);

// A random version-4 UUID in its 36-character lower-case text form.
std::string random_uuid_v4();

// True for the 36-character lower-case text form of a UUID: hex digits with
// "-" at 8, 13, 18 and 23.
bool is_uuid_text(std::string_view s);

}  // namespace tr
