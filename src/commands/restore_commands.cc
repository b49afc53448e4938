/*
 * Each command body here hands its work to the restore, profile or mapping-file code and turns the
 * outcome into a JSON answer or an error. The exports share one path: the content is built in
 * memory first, then the export folder is created, then write_export stores the file and answers
 * with its path. Because of that order, content that cannot be built leaves no folder behind.
 * Deleting and switching a pack also change the saved settings, and hold a DataFolderLock while
 * they do.
 */
#include "commands/restore_commands.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "commands/export_paths.h"
#include "commands/settings_store.h"
#include "mapping_file/qmap.h"
#include "model/results.h"
#include "profiles/department_list.h"
#include "profiles/profile_files.h"
#include "profiles/profile_store.h"
#include "redactor/dictionary.h"
#include "restore/restore.h"

namespace tr::commands {
namespace {

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";

// Shared ending of the commands that answer with one pack: an error passes through with its text
// unchanged, a pack is serialized.
Result<Json> profile_answer(Result<model::RedactionProfile> p) {
  if (!p.ok()) return Error(p.error());
  return Json{model::serialize_redaction_profile_json(*p)};
}

// The "映射与词库" folder of the export root, created. Error: "创建导出目录失败: {}".
Result<std::filesystem::path> mapping_export_dir(CommandContext& ctx) {
  std::filesystem::path dir = effective_export_dir(*ctx.platform.folders) / std::string(kMappingSubdir);
  TR_RETURN_IF_ERROR(ensure_export_dir(dir));
  return dir;
}

// Writes a new file in `dir` (never replacing one), reveals it on request and
// answers with its path. `write_error` frames the system's text.
Result<Json> write_export(CommandContext& ctx, const std::filesystem::path& dir, std::string_view stem,
                          std::string_view ext, std::string_view contents, bool auto_open_folder,
                          const char* write_error) {
  auto written = create_output_file(dir, stem, ext, contents);
  if (!written.ok()) return Error(write_error + written.error());
  // The result is dropped on purpose: the file is already written, so a folder that fails to open
  // must not turn a finished export into an error.
  if (auto_open_folder) (void)reveal_in_explorer(*ctx.platform.files, *written);
  return json_string(path_text(*written));
}

// Stem and extension of a user-given file name, taking only its last
// component ("/" and "\" both separate, "." components do not count), so no
// folder named in it is ever used. No stem for an empty name, a drive alone
// or a name ending in "..". The extension follows the last dot that is not
// the name's first character.
struct NameParts {
  std::optional<std::string> stem;
  std::optional<std::string> ext;
};

NameParts split_file_name(std::string_view name) {
  std::string_view last;
  size_t count = 0;
  size_t i = 0;
  // Walks the components from left to right and keeps the latest one that counts. For
  // "C:\x\list.toml" the parts are "C:", "x" and "list.toml", so count ends at 3 and last is
  // "list.toml". With i equal to the size, substr yields an empty part, which is skipped; this is
  // how an empty name and a trailing separator pass through.
  while (i <= name.size()) {
    size_t j = name.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      // Counted for the drive test below, which applies only when the two-character component is
      // the sole one.
      ++count;
    }
    i = j + 1;
  }
  NameParts out;
  if (last.empty() || last == "..") return out;
  // "D:" alone is a drive, not a file.
  if (count == 1 && last.size() == 2 && last[1] == ':' &&
      ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z'))) {
    return out;
  }
  // "a.tar.gz" gives stem "a.tar" and extension "gz"; ".env" is all stem with no extension. A name
  // ending in a dot, such as "list.", gets an extension that is set but empty, so a caller's
  // value_or does not replace it.
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    out.stem = std::string(last);
  } else {
    out.stem = std::string(last.substr(0, dot));
    out.ext = std::string(last.substr(dot + 1));
  }
  return out;
}

}  // namespace

// Each document is restored with its own mappings and its own fuzzy_confirmed, independent of the
// others, and the results keep the order of the request.
Result<Json> cmd_restore_batch(CommandContext& ctx, std::vector<model::RestoreDocRequest> docs) {
  std::vector<model::DocRestoreResult> results;
  results.reserve(docs.size());
  for (const auto& d : docs) {
    results.push_back(restore::restore_text(d.doc_id, d.ai_text, d.mappings, d.fuzzy_confirmed));
  }
  return Json{model::serialize_doc_restore_result_list(results)};
}

Result<Json> cmd_list_profiles(CommandContext& ctx) {
  auto list = profiles::list_profiles(data_root_dir());
  if (!list.ok()) return Error(list.error());
  return Json{model::serialize_profile_summary_list_json(*list)};
}

Result<Json> cmd_get_profile(CommandContext& ctx, std::string profile_id) {
  return profile_answer(profiles::load_profile(data_root_dir(), profile_id));
}

// The answer is the pack that save_profile hands back, not the argument.
Result<Json> cmd_save_profile(CommandContext& ctx, model::RedactionProfile profile) {
  return profile_answer(profiles::save_profile(data_root_dir(), profile));
}

Result<Json> cmd_create_profile(CommandContext& ctx, std::string name, std::optional<std::string> dict_raw,
                                std::optional<std::vector<std::string>> whitelist) {
  return profile_answer(profiles::create_profile_at_data_root(name, dict_raw, whitelist));
}

Result<Json> cmd_rename_profile(CommandContext& ctx, std::string profile_id, std::string new_name) {
  return profile_answer(profiles::rename_profile(data_root_dir(), profile_id, new_name));
}

Result<Json> cmd_delete_profile(CommandContext& ctx, std::string profile_id) {
  // Held until the function returns, so removing the pack and the load, change and save of the
  // settings fall under one hold. With a shorter hold, another holder's settings could be saved
  // between the load and the save here and then be overwritten.
  DataFolderLock lock;
  TR_RETURN_IF_ERROR(profiles::delete_profile(data_root_dir(), profile_id));
  // The pack is gone; keeping the active pack in step is best effort.
  auto settings = load_settings();
  // Only a deleted pack that was the active one changes the settings, which then point to the
  // default pack. If the settings cannot be loaded they are left alone, and the command still
  // answers null.
  if (settings.ok() && settings->active_profile_id == profile_id) {
    settings->active_profile_id = std::string(model::kDefaultProfileId);
    (void)save_settings(*settings);
  }
  return json_null();
}

Result<Json> cmd_switch_profile(CommandContext& ctx, std::string profile_id) {
  DataFolderLock lock;
  // Loaded before the settings are touched, so an id that has no loadable pack fails without
  // changing which pack is active.
  auto profile = profiles::load_profile(data_root_dir(), profile_id);
  if (!profile.ok()) return Error(profile.error());
  // A settings file that exists but cannot be read is never replaced by
  // defaults: the switch fails with the load error instead.
  auto settings = load_settings();
  if (!settings.ok()) return Error(settings.error());
  settings->active_profile_id = profile->id;
  // Unlike in deletion, a failed save is reported: the switch consists of this stored id, so
  // answering with the pack would claim a change that did not last.
  TR_RETURN_IF_ERROR(save_settings(*settings));
  return Json{model::serialize_redaction_profile_json(*profile)};
}

Result<Json> cmd_export_profile_json(CommandContext& ctx, std::string profile_id, bool auto_open_folder) {
  auto profile = profiles::load_profile(data_root_dir(), profile_id);
  if (!profile.ok()) return Error(profile.error());
  const std::string text = model::serialize_redaction_profile_pretty(*profile);
  auto dir = mapping_export_dir(ctx);
  if (!dir.ok()) return Error(dir.error());
  const std::string clean = sanitize_file_name(profile->name);
  // A view into clean, which is why clean is a named local that outlives it. A name with nothing
  // left after trimming gives the stem "词库包" alone, without the underscore.
  const std::string_view trimmed = trim_unicode_white_space(clean);
  const std::string stem = trimmed.empty() ? std::string("词库包") : "词库包_" + std::string(trimmed);
  return write_export(ctx, *dir, stem, "json", text, auto_open_folder, "导出词库包失败: ");
}

Result<Json> cmd_import_profile_json(CommandContext& ctx, std::string path) {
  return profile_answer(profiles::import_profile_json(path));
}

Result<Json> cmd_import_department_toml(CommandContext& ctx, std::string path) {
  auto imported = profiles::read_department_toml(path);
  if (!imported.ok()) return Error(imported.error());
  return Json{model::serialize_department_import(*imported)};
}

Result<Json> cmd_export_department_toml(CommandContext& ctx, std::vector<std::string> whitelist,
                                        std::string dict_raw, std::vector<std::string> auto_dict_terms,
                                        std::optional<std::string> filename, bool auto_open_folder) {
  const redactor::TextSet auto_terms(auto_dict_terms.begin(), auto_dict_terms.end());
  model::DepartmentConfig config;
  config.version = 1;
  config.whitelist = std::move(whitelist);
  config.dictionary = redactor::parse_dict_raw(dict_raw, auto_terms);
  auto text = profiles::serialize_department_toml(config);
  if (!text.ok()) return Error("序列化 TOML 失败: " + text.error());
  auto dir = mapping_export_dir(ctx);
  if (!dir.ok()) return Error(dir.error());
  // The name passed in can be a temporary that ends with this statement. NameParts holds its own
  // strings rather than views, so the parts stay valid afterwards.
  const NameParts parts = split_file_name(filename.value_or(profiles::kDefaultDepartmentFileName));
  // The two fallbacks work separately: "list" becomes list.toml, "out/list.txt" keeps its txt
  // although the content is TOML, and "D:" takes both defaults.
  const std::string stem = parts.stem.value_or("处室共享词库");
  const std::string ext = parts.ext.value_or("toml");
  return write_export(ctx, *dir, stem, ext, *text, auto_open_folder, "保存配置失败: ");
}

Result<Json> cmd_save_dictionary_profile(CommandContext& ctx, model::DictionaryProfile profile) {
  TR_RETURN_IF_ERROR(profiles::save_dictionary_profile(profile));
  return json_null();
}

Result<Json> cmd_load_dictionary_profile(CommandContext& ctx) {
  return Json{model::serialize_loaded_dictionary_profile(profiles::load_dictionary_profile())};
}

Result<Json> cmd_export_qmap(CommandContext& ctx, std::vector<model::MappingEntry> mappings, std::string passphrase,
                             bool auto_open_folder) {
  // Encrypt first: a refused passphrase leaves no file and no folder.
  auto text = mapping_file::encrypt_qmap(mappings, passphrase);
  if (!text.ok()) return Error(text.error());
  auto dir = mapping_export_dir(ctx);
  if (!dir.ok()) return Error(dir.error());
  // The number is the size of the list as sent, so three mappings give "批量任务_3条". Exports of equal
  // size share a stem and rely on create_output_file to pick the next free name.
  const std::string stem = "批量任务_" + std::to_string(mappings.size()) + "条";
  return write_export(ctx, *dir, stem, "qmap", *text, auto_open_folder, "保存 .qmap 失败: ");
}

Result<Json> cmd_import_qmap(CommandContext& ctx, std::string path, std::string passphrase) {
  auto text = read_file(path);
  if (!text.ok()) return Error("读取 .qmap 失败: " + text.error());
  // Checked before decryption so that a file that is not text is reported as a read failure, with
  // the same prefix as one that cannot be opened. Errors of decrypt_qmap go out without that
  // prefix.
  if (!is_valid_utf8(*text)) return Error(std::string("读取 .qmap 失败: ") + kNotUtf8);
  auto list = mapping_file::decrypt_qmap(*text, passphrase);
  if (!list.ok()) return Error(list.error());
  return Json{model::serialize_mapping_list_json(*list)};
}

}  // namespace tr::commands
