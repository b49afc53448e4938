// Folder creation with the error texts the user sees.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace tr::commands {

// Creates `dir` and every missing folder above it; a folder (or a link to
// one) already there is fine. Error: the system's text (os_error_text) of the
// mkdir that failed, so a file standing where a folder belongs gives
// "File exists (os error 17)" and a file standing where a parent folder
// belongs gives "Not a directory (os error 20)". Folders created before the
// failure stay.
Status create_dir_all(const std::filesystem::path& dir);

}  // namespace tr::commands
