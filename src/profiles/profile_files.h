// The stored word-list files: atomic replacement of pack files and of the
// legacy single word list "dictionary.json", and reading that legacy file.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "model/profiles.h"

namespace tr::profiles {

inline constexpr char kDictionaryFileName[] = "dictionary.json";

// Writes `profile` as pretty JSON to `target`, replacing it in one step: the
// folder is created (mode 0700 for new folders), the bytes go to
// ".profile.{uuid}.tmp" beside the target, are flushed to disk and renamed
// over it. On failure the target is unchanged, the temporary file is removed,
// and the error is one of the pack-file texts ("原子替换词库包文件失败: {}", ...).
Status write_profile_file(const std::filesystem::path& target, const model::RedactionProfile& profile);

// The same for the legacy word list, with ".dictionary.{uuid}.tmp" and the
// word-list texts ("原子替换词库配置文件失败: {}", ...).
Status write_dictionary_file(const std::filesystem::path& target, const model::DictionaryProfile& profile);

// Reads a legacy word list. Never fails: a missing, unreadable, non-UTF-8 or
// undecodable file gives `exists` false with the defaults.
model::LoadedDictionaryProfile read_dictionary_file(const std::filesystem::path& path);

// Body of cmd_load_dictionary_profile: read_dictionary_file of the data folder's "dictionary.json".
model::LoadedDictionaryProfile load_dictionary_profile();

// Body of cmd_save_dictionary_profile: writes `profile` exactly as given to
// the data folder's "dictionary.json".
Status save_dictionary_profile(const model::DictionaryProfile& profile);

}  // namespace tr::profiles
