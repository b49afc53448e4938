// Command bodies of restore, word-list packs, department word lists, the
// single word list and the .qmap mapping files.
//
// Helpers a body can call:
//  - load_settings / load_settings_or_default / save_settings
//    (commands/settings_store.h): cmd_switch_profile and cmd_delete_profile
//    store `activeProfileId`
//  - effective_export_dir, ensure_export_dir, kMappingSubdir,
//    create_output_file (exclusive, next free name: never replaces a file),
//    sanitize_file_name, reveal_in_explorer, path_text (commands/export_paths.h)
//  - data_root_dir (base/data_root.h)
//  - ctx.platform.folders / ctx.platform.files for the export helpers
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "model/profiles.h"
#include "model/requests.h"
#include "model/rules.h"

namespace tr::commands {

// Answer: list of DocRestoreResult.
Result<Json> cmd_restore_batch(CommandContext& ctx, std::vector<model::RestoreDocRequest> docs);

// Answer: list of ProfileSummary.
Result<Json> cmd_list_profiles(CommandContext& ctx);
// Answer: RedactionProfile.
Result<Json> cmd_get_profile(CommandContext& ctx, std::string profile_id);
// Answer: RedactionProfile.
Result<Json> cmd_save_profile(CommandContext& ctx, model::RedactionProfile profile);
// Answer: RedactionProfile.
Result<Json> cmd_create_profile(CommandContext& ctx, std::string name, std::optional<std::string> dict_raw,
                                std::optional<std::vector<std::string>> whitelist);
// Answer: RedactionProfile.
Result<Json> cmd_rename_profile(CommandContext& ctx, std::string profile_id, std::string new_name);
// Answer: null.
Result<Json> cmd_delete_profile(CommandContext& ctx, std::string profile_id);
// Answer: RedactionProfile.
Result<Json> cmd_switch_profile(CommandContext& ctx, std::string profile_id);
// Answer: text, the path written.
Result<Json> cmd_export_profile_json(CommandContext& ctx, std::string profile_id, bool auto_open_folder);
// Answer: RedactionProfile.
Result<Json> cmd_import_profile_json(CommandContext& ctx, std::string path);
// Answer: DepartmentImport.
Result<Json> cmd_import_department_toml(CommandContext& ctx, std::string path);
// Answer: text, the path written.
Result<Json> cmd_export_department_toml(CommandContext& ctx, std::vector<std::string> whitelist,
                                        std::string dict_raw, std::vector<std::string> auto_dict_terms,
                                        std::optional<std::string> filename, bool auto_open_folder);
// Answer: null.
Result<Json> cmd_save_dictionary_profile(CommandContext& ctx, model::DictionaryProfile profile);
// Answer: LoadedDictionaryProfile.
Result<Json> cmd_load_dictionary_profile(CommandContext& ctx);
// Answer: text, the path written.
Result<Json> cmd_export_qmap(CommandContext& ctx, std::vector<model::MappingEntry> mappings, std::string passphrase,
                             bool auto_open_folder);
// Answer: list of MappingEntry.
Result<Json> cmd_import_qmap(CommandContext& ctx, std::string path, std::string passphrase);

}  // namespace tr::commands
