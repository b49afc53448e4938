// The word-list pack store: one pretty JSON file per pack, profiles/{id}.json
// below a data folder, with the default pack "通用" (id "default") always
// offered and seeded once from the legacy "dictionary.json".
//
// No state and no lock: every operation reads the files anew and every write
// replaces a file atomically (profile_files.h). Every failure is one
// user-facing text. An id is validated before it becomes part of a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/profiles.h"

namespace tr::profiles {

inline constexpr size_t kMaxProfileIdBytes = 64;
inline constexpr size_t kMaxProfileNameChars = 60;

// profiles/{id}.json below `data_dir`; checks nothing.
std::filesystem::path profile_path(const std::filesystem::path& data_dir, std::string_view id);

// Nothing, "词库包 ID 长度无效" or "词库包 ID 包含非法字符". Looks at the trimmed id:
// 1 to 64 bytes of A-Z a-z 0-9 "-" "_".
Status validate_profile_id(std::string_view id);
// The trimmed name, "词库包名称不能为空" or "词库包名称不能超过 60 个字符".
Result<std::string> validate_profile_name(std::string_view name);
// Entries trimmed, empty ones and later repeats dropped, order kept.
std::vector<std::string> normalize_whitelist(const std::vector<std::string>& list);
model::ProfileSummary profile_summary(const model::RedactionProfile& profile);

// The default pack: default.json when it decodes (id and name forced), else
// a pack migrated from "dictionary.json" (written once), else an empty pack
// that is not written.
Result<model::RedactionProfile> ensure_default_profile(const std::filesystem::path& data_dir);
// The default pack first, then the others by name, then id (byte order).
// Damaged or foreign files in the pack folder are skipped silently.
Result<std::vector<model::ProfileSummary>> list_profiles(const std::filesystem::path& data_dir);
Result<model::RedactionProfile> load_profile(const std::filesystem::path& data_dir, std::string_view id);
// Writes version 1, the checked name ("通用" for the default pack), the given
// word list, the normalised whitelist and the current time; the default pack
// also rewrites "dictionary.json" (a failure of that second write is ignored).
Result<model::RedactionProfile> save_profile(const std::filesystem::path& data_dir,
                                             const model::RedactionProfile& profile);
// A new pack with a fresh "p_" id; a taken name gets " (2)" ... " (999)".
Result<model::RedactionProfile> create_profile(const std::filesystem::path& data_dir, std::string_view name,
                                               const std::optional<std::string>& dict_raw,
                                               const std::optional<std::vector<std::string>>& whitelist);
Result<model::RedactionProfile> create_profile_at_data_root(std::string_view name,
                                                            const std::optional<std::string>& dict_raw,
                                                            const std::optional<std::vector<std::string>>& whitelist);
Result<model::RedactionProfile> rename_profile(const std::filesystem::path& data_dir, std::string_view id,
                                               std::string_view new_name);
Status delete_profile(const std::filesystem::path& data_dir, std::string_view id);
// Reads a pack file chosen by the user and creates a new pack from it under
// the data folder.
Result<model::RedactionProfile> import_profile_json(const std::filesystem::path& path);
Result<model::RedactionProfile> parse_imported_profile(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace tr::profiles
