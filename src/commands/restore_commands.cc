#include "commands/restore_commands.h"

namespace tr::commands {

Result<Json> cmd_restore_batch(CommandContext& ctx, std::vector<model::RestoreDocRequest> docs) {
  return not_available_yet();
}

Result<Json> cmd_list_profiles(CommandContext& ctx) { return not_available_yet(); }

Result<Json> cmd_get_profile(CommandContext& ctx, std::string profile_id) { return not_available_yet(); }

Result<Json> cmd_save_profile(CommandContext& ctx, model::RedactionProfile profile) { return not_available_yet(); }

Result<Json> cmd_create_profile(CommandContext& ctx, std::string name, std::optional<std::string> dict_raw,
                                std::optional<std::vector<std::string>> whitelist) {
  return not_available_yet();
}

Result<Json> cmd_rename_profile(CommandContext& ctx, std::string profile_id, std::string new_name) {
  return not_available_yet();
}

Result<Json> cmd_delete_profile(CommandContext& ctx, std::string profile_id) { return not_available_yet(); }

Result<Json> cmd_switch_profile(CommandContext& ctx, std::string profile_id) { return not_available_yet(); }

Result<Json> cmd_export_profile_json(CommandContext& ctx, std::string profile_id, bool auto_open_folder) {
  return not_available_yet();
}

Result<Json> cmd_import_profile_json(CommandContext& ctx, std::string path) { return not_available_yet(); }

Result<Json> cmd_import_department_toml(CommandContext& ctx, std::string path) { return not_available_yet(); }

Result<Json> cmd_export_department_toml(CommandContext& ctx, std::vector<std::string> whitelist,
                                        std::string dict_raw, std::vector<std::string> auto_dict_terms,
                                        std::optional<std::string> filename, bool auto_open_folder) {
  return not_available_yet();
}

Result<Json> cmd_save_dictionary_profile(CommandContext& ctx, model::DictionaryProfile profile) {
  return not_available_yet();
}

Result<Json> cmd_load_dictionary_profile(CommandContext& ctx) { return not_available_yet(); }

Result<Json> cmd_export_qmap(CommandContext& ctx, std::vector<model::MappingEntry> mappings, std::string passphrase,
                             bool auto_open_folder) {
  return not_available_yet();
}

Result<Json> cmd_import_qmap(CommandContext& ctx, std::string path, std::string passphrase) {
  return not_available_yet();
}

}  // namespace tr::commands
