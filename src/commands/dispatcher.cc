/*
 * Takes a command name and the page's argument text, finds the name in a constant table and runs
 * the matching row, which decodes the arguments, calls one command body and wraps its result as a
 * CommandReply. The first argument or path member that fails ends the row before the body is
 * called. Rows marked as tasks run on the shared runtime with their own copies of the context and
 * the argument text; the others run on the caller's thread against the dispatcher's own context.
 * Both ways go through run_row, so parsing and out-of-memory handling are the same for them.
 */
#include "commands/dispatcher.h"

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/os_error.h"
#include "base/utf8.h"

#include "commands/app_commands.h"
#include "commands/args.h"
#include "commands/document_commands.h"
#include "commands/redaction_commands.h"
#include "commands/restore_commands.h"
#include "commands/runtime.h"
#include "commands/settings_commands.h"
#include "model/json.h"
#include "model/profiles.h"
#include "model/requests.h"
#include "model/rules.h"
#include "model/settings.h"

namespace tr::commands {
namespace {

// Maps a body's result to a reply. The JSON text is moved out, since a batch answer can be large;
// the error text is copied and stays plain, without JSON quotes.
CommandReply answer(Result<Json> r) {
  if (!r.ok()) return CommandReply{false, r.error()};
  return CommandReply{true, std::move(r.value().text)};
}

// Refusals found before or instead of a body's answer are built here: bad arguments, NULs in path
// members, a failed installation and memory that ran out.
CommandReply refuse(const std::string& text) { return CommandReply{false, text}; }

// Decodes one argument into `var`, or ends the row with its refusal.
#define TR_ARG(var, expr)                                \
  auto var##_result = (expr);                            \
  if (!var##_result.ok()) return refuse(var##_result.error()); \
  auto var = std::move(var##_result.value())

using RowFn = CommandReply (*)(CommandContext&, const ArgReader&);

// One command: `name` is what the page calls and what refusals of its arguments cite, `task`
// chooses between the caller's thread and the runtime, and `run` decodes and calls the body. The
// name views a string literal, so a Row can be held for the whole run of the program.
struct Row {
  std::string_view name;
  bool task;
  RowFn run;
};

// --- settings, security, hardware --------------------------------------

CommandReply row_get_settings(CommandContext& c, const ArgReader&) { return answer(cmd_get_settings(c)); }

// Ends the row with the refusal of a path member of a record that holds a NUL.
#define TR_PATH_MEMBER(key, member, path) \
  if (Status checked = a.check_path(key, member, path); !checked.ok()) return refuse(checked.error())

// Both macros contain a `return`, so a bad value leaves the row at that statement and nothing is
// saved. The record has to be decoded first, because the path checks read its members.
CommandReply row_save_settings(CommandContext& c, const ArgReader& a) {
  TR_ARG(settings, a.record<model::AppSettings>("settings", &model::decode_app_settings_arg));
  // An unset folder is checked as the empty string, which holds no NUL, so leaving it out does not
  // refuse the save.
  TR_PATH_MEMBER("settings", "customExportDir", settings.custom_export_dir.value_or(""));
  // The ids name a pack's and models' files.
  TR_PATH_MEMBER("settings", "activeProfileId", settings.active_profile_id);
  // One bad id refuses the whole save; the remaining settings are not stored without it.
  for (const std::string& id : settings.enabled_model_ids) TR_PATH_MEMBER("settings", "enabledModelIds", id);
  return answer(cmd_save_settings(c, std::move(settings)));
}

CommandReply row_get_security_status(CommandContext& c, const ArgReader&) {
  return answer(cmd_get_security_status(c));
}

CommandReply row_get_hardware_info(CommandContext& c, const ArgReader& a) {
  // The preference comes from the call's argument, so a hardware query can be made for a choice
  // that has not been saved.
  TR_ARG(pref, a.compute_preference("computePreference"));
  return answer(cmd_get_hardware_info(c, pref));
}

// --- redaction, restore, documents -------------------------------------

CommandReply row_redact_batch(CommandContext& c, const ArgReader& a) {
  // Its documents and word list are megabytes: moved out of the arguments.
  TR_ARG(req, a.take_record<model::RedactBatchRequest>("req", &model::take_redact_batch_request_map));
  // The request is moved on into the body as well; passing it as an lvalue would copy the
  // megabytes that take_record just avoided copying.
  return answer(cmd_redact_batch(c, std::move(req)));
}

CommandReply row_restore_batch(CommandContext& c, const ArgReader& a) {
  TR_ARG(docs, a.records<model::RestoreDocRequest>("docs", &model::decode_restore_doc_request_map));
  return answer(cmd_restore_batch(c, std::move(docs)));
}

CommandReply row_load_files(CommandContext& c, const ArgReader& a) {
  TR_ARG(paths, a.paths("paths"));
  return answer(cmd_load_files(c, std::move(paths)));
}

CommandReply row_inspect_documents_metadata(CommandContext& c, const ArgReader& a) {
  TR_ARG(paths, a.paths("paths"));
  return answer(cmd_inspect_documents_metadata(c, std::move(paths)));
}

CommandReply row_export_redacted(CommandContext& c, const ArgReader& a) {
  TR_ARG(req, a.record<model::ExportRedactedRequest>("req", &model::decode_export_redacted_request_map));
  // Every item is checked before the body starts. With three items of which the third has a NUL in
  // its name, the call is refused and the first two are not exported either.
  for (const model::ExportRedactedItem& item : req.items) {
    TR_PATH_MEMBER("req", "sourcePath", item.source_path.value_or(""));
    TR_PATH_MEMBER("req", "name", item.name);
    TR_PATH_MEMBER("req", "ext", item.ext);
  }
  return answer(cmd_export_redacted(c, std::move(req)));
}

CommandReply row_export_restored(CommandContext& c, const ArgReader& a) {
  TR_ARG(req, a.record<model::ExportRestoredRequest>("req", &model::decode_export_restored_request_map));
  // Same order as for redacted exports: the whole list passes before the first file is written,
  // and an item without a source path is checked as an empty one.
  for (const model::ExportRestoredItem& item : req.items) {
    TR_PATH_MEMBER("req", "sourcePath", item.source_path.value_or(""));
    TR_PATH_MEMBER("req", "name", item.name);
    TR_PATH_MEMBER("req", "ext", item.ext);
  }
  return answer(cmd_export_restored(c, std::move(req)));
}

// --- export folder -------------------------------------------------------

CommandReply row_get_export_dir_info(CommandContext& c, const ArgReader&) {
  return answer(cmd_get_export_dir_info(c));
}

CommandReply row_open_export_dir(CommandContext& c, const ArgReader&) { return answer(cmd_open_export_dir(c)); }

CommandReply row_reveal_path(CommandContext& c, const ArgReader& a) {
  TR_ARG(path, a.path("path"));
  return answer(cmd_reveal_path(c, std::move(path)));
}

// --- word-list packs, department lists, mapping files -------------------

CommandReply row_list_profiles(CommandContext& c, const ArgReader&) { return answer(cmd_list_profiles(c)); }

CommandReply row_get_profile(CommandContext& c, const ArgReader& a) {
  // Profile ids are read with file_name and not with text, because they name files on disk; the
  // other rows taking a profileId or modelId do the same.
  TR_ARG(id, a.file_name("profileId"));
  return answer(cmd_get_profile(c, std::move(id)));
}

CommandReply row_save_profile(CommandContext& c, const ArgReader& a) {
  TR_ARG(profile, a.record<model::RedactionProfile>("profile", &model::decode_redaction_profile_arg));
  // These checks come after the record has been decoded, so a malformed profile is refused by its
  // decoder before its id or name is looked at.
  TR_PATH_MEMBER("profile", "id", profile.id);
  TR_PATH_MEMBER("profile", "name", profile.name);
  return answer(cmd_save_profile(c, std::move(profile)));
}

CommandReply row_create_profile(CommandContext& c, const ArgReader& a) {
  // The name is required, while the word list and whitelist may be absent; their absence is passed
  // on to the body as such, and the row puts no default in its place.
  TR_ARG(name, a.file_name("name"));
  TR_ARG(dict_raw, a.optional_text("dictRaw"));
  TR_ARG(whitelist, a.optional_texts("whitelist"));
  return answer(cmd_create_profile(c, std::move(name), std::move(dict_raw), std::move(whitelist)));
}

CommandReply row_rename_profile(CommandContext& c, const ArgReader& a) {
  // The order of these lines decides which refusal the page sees: if both values are bad, it is
  // the one for `profileId`, and `newName` is not decoded.
  TR_ARG(id, a.file_name("profileId"));
  TR_ARG(new_name, a.file_name("newName"));
  return answer(cmd_rename_profile(c, std::move(id), std::move(new_name)));
}

CommandReply row_delete_profile(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("profileId"));
  return answer(cmd_delete_profile(c, std::move(id)));
}

CommandReply row_switch_profile(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("profileId"));
  return answer(cmd_switch_profile(c, std::move(id)));
}

CommandReply row_export_profile_json(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("profileId"));
  TR_ARG(auto_open, a.boolean("autoOpenFolder"));
  return answer(cmd_export_profile_json(c, std::move(id), auto_open));
}

CommandReply row_import_profile_json(CommandContext& c, const ArgReader& a) {
  TR_ARG(path, a.path("path"));
  return answer(cmd_import_profile_json(c, std::move(path)));
}

CommandReply row_import_department_toml(CommandContext& c, const ArgReader& a) {
  TR_ARG(path, a.path("path"));
  return answer(cmd_import_department_toml(c, std::move(path)));
}

CommandReply row_export_department_toml(CommandContext& c, const ArgReader& a) {
  TR_ARG(whitelist, a.texts("whitelist"));
  // Decoding follows the order of the lines, here the same as the body's parameters. Moving a line
  // changes which of several bad arguments is reported.
  TR_ARG(dict_raw, a.text("dictRaw"));
  TR_ARG(auto_terms, a.texts("autoDictTerms"));
  TR_ARG(filename, a.optional_file_name("filename"));
  TR_ARG(auto_open, a.boolean("autoOpenFolder"));
  return answer(cmd_export_department_toml(c, std::move(whitelist), std::move(dict_raw), std::move(auto_terms),
                                           std::move(filename), auto_open));
}

CommandReply row_save_dictionary_profile(CommandContext& c, const ArgReader& a) {
  TR_ARG(profile, a.record<model::DictionaryProfile>("profile", &model::decode_dictionary_profile_arg));
  return answer(cmd_save_dictionary_profile(c, std::move(profile)));
}

CommandReply row_load_dictionary_profile(CommandContext& c, const ArgReader&) {
  return answer(cmd_load_dictionary_profile(c));
}

CommandReply row_export_qmap(CommandContext& c, const ArgReader& a) {
  // The decoder given is for a single entry; a list with one bad entry refuses the call, and the
  // passphrase is then not read.
  TR_ARG(mappings, a.records<model::MappingEntry>("mappings", &model::decode_mapping_entry_map));
  TR_ARG(passphrase, a.text("passphrase"));
  TR_ARG(auto_open, a.boolean("autoOpenFolder"));
  return answer(cmd_export_qmap(c, std::move(mappings), std::move(passphrase), auto_open));
}

CommandReply row_import_qmap(CommandContext& c, const ArgReader& a) {
  TR_ARG(path, a.path("path"));
  TR_ARG(passphrase, a.text("passphrase"));
  return answer(cmd_import_qmap(c, std::move(path), std::move(passphrase)));
}

// --- application, models, clipboard -------------------------------------

CommandReply row_exit_app(CommandContext& c, const ArgReader&) { return answer(cmd_exit_app(c)); }

CommandReply row_get_app_version(CommandContext& c, const ArgReader&) { return answer(cmd_get_app_version(c)); }

// Serves two table entries, cmd_list_models and cmd_rescan_models, so a change to this row changes
// both commands.
CommandReply row_list_models(CommandContext& c, const ArgReader&) { return answer(cmd_list_models(c)); }

CommandReply row_open_models_dir(CommandContext& c, const ArgReader&) { return answer(cmd_open_models_dir(c)); }

CommandReply row_uninstall_model(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("modelId"));
  return answer(cmd_uninstall_model(c, std::move(id)));
}

CommandReply row_import_offline_model(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("modelId"));
  TR_ARG(source, a.path("sourcePath"));
  return answer(cmd_import_offline_model(c, std::move(id), std::move(source)));
}

// Not a task: it runs on the caller's thread, so it can be handled while cmd_download_model is
// still busy on a runtime thread.
CommandReply row_cancel_model_download(CommandContext& c, const ArgReader& a) {
  TR_ARG(id, a.file_name("modelId"));
  return answer(cmd_cancel_model_download(c, std::move(id)));
}

CommandReply row_read_clipboard_text(CommandContext& c, const ArgReader&) {
  return answer(cmd_read_clipboard_text(c));
}

CommandReply row_write_clipboard_text(CommandContext& c, const ArgReader& a) {
  TR_ARG(text, a.text("text"));
  return answer(cmd_write_clipboard_text(c, std::move(text)));
}

// --- tasks ---------------------------------------------------------------

CommandReply row_download_model(CommandContext& c, const ArgReader& a) {
  // This runs inside the task, so even the refusal of a bad modelId reaches the page from a
  // runtime thread, after invoke() may have returned.
  TR_ARG(id, a.file_name("modelId"));
  return answer(cmd_download_model(c, std::move(id)));
}

CommandReply row_check_for_update(CommandContext& c, const ArgReader& a) {
  TR_ARG(auto_download, a.boolean("autoDownload"));
  return answer(cmd_check_for_update(c, auto_download));
}

// Answers on the caller's thread, unlike the check and the installation around it, so the status
// can be asked for while one of those tasks is running.
CommandReply row_get_update_status(CommandContext& c, const ArgReader&) {
  return answer(cmd_get_update_status(c));
}

// The one row whose body returns a Status and not a Result<Json>: success has no JSON to carry, so
// answer() does not fit here.
CommandReply row_install_ready_update(CommandContext& c, const ArgReader&) {
  Status s = cmd_install_ready_update(c);
  if (!s.ok()) return refuse(s.error());
  // The third member is no_answer. It makes the task in invoke() drop the reply, so this empty
  // body, which is not valid JSON, does not reach the page. A failure goes through refuse(),
  // leaves no_answer false and is answered.
  return CommandReply{true, "", true};
}

#undef TR_PATH_MEMBER
#undef TR_ARG

// The count must follow the entries: one too many does not compile, while one too few leaves a
// trailing Row with an empty name and a null `run`. A new command needs its entry here, and its
// `task` flag decides which thread its body runs on.
constexpr std::array<Row, 42> kRows = {{
    {"cmd_get_settings", false, &row_get_settings},
    {"cmd_save_settings", false, &row_save_settings},
    {"cmd_get_security_status", false, &row_get_security_status},
    {"cmd_redact_batch", false, &row_redact_batch},
    {"cmd_restore_batch", false, &row_restore_batch},
    {"cmd_get_hardware_info", false, &row_get_hardware_info},
    {"cmd_get_export_dir_info", false, &row_get_export_dir_info},
    {"cmd_open_export_dir", false, &row_open_export_dir},
    {"cmd_reveal_path", false, &row_reveal_path},
    {"cmd_load_files", false, &row_load_files},
    {"cmd_inspect_documents_metadata", false, &row_inspect_documents_metadata},
    {"cmd_export_redacted", false, &row_export_redacted},
    {"cmd_export_restored", false, &row_export_restored},
    {"cmd_list_profiles", false, &row_list_profiles},
    {"cmd_get_profile", false, &row_get_profile},
    {"cmd_save_profile", false, &row_save_profile},
    {"cmd_create_profile", false, &row_create_profile},
    {"cmd_rename_profile", false, &row_rename_profile},
    {"cmd_delete_profile", false, &row_delete_profile},
    {"cmd_switch_profile", false, &row_switch_profile},
    {"cmd_export_profile_json", false, &row_export_profile_json},
    {"cmd_import_profile_json", false, &row_import_profile_json},
    {"cmd_import_department_toml", false, &row_import_department_toml},
    {"cmd_export_department_toml", false, &row_export_department_toml},
    {"cmd_save_dictionary_profile", false, &row_save_dictionary_profile},
    {"cmd_export_qmap", false, &row_export_qmap},
    {"cmd_import_qmap", false, &row_import_qmap},
    {"cmd_exit_app", false, &row_exit_app},
    {"cmd_get_app_version", false, &row_get_app_version},
    {"cmd_list_models", false, &row_list_models},
    {"cmd_rescan_models", false, &row_list_models},
    {"cmd_open_models_dir", false, &row_open_models_dir},
    {"cmd_uninstall_model", false, &row_uninstall_model},
    {"cmd_import_offline_model", false, &row_import_offline_model},
    {"cmd_cancel_model_download", false, &row_cancel_model_download},
    {"cmd_read_clipboard_text", false, &row_read_clipboard_text},
    {"cmd_write_clipboard_text", false, &row_write_clipboard_text},
    {"cmd_load_dictionary_profile", false, &row_load_dictionary_profile},
    {"cmd_download_model", true, &row_download_model},
    {"cmd_check_for_update", true, &row_check_for_update},
    {"cmd_get_update_status", false, &row_get_update_status},
    {"cmd_install_ready_update", true, &row_install_ready_update},
}};

// Whole, case-sensitive match; allocates nothing.
const Row* find_row(std::string_view name) {
  // The bounds are the lengths of the shortest and longest names, cmd_exit_app with 12 bytes and
  // cmd_inspect_documents_metadata with 30. A new name outside them would be reported as not found
  // although it is in the table, so widen them with it.
  if (name.size() < 12 || name.size() > 30) return nullptr;
  for (const Row& r : kRows) {
    if (r.name.size() == name.size() && r.name == name) return &r;
  }
  // Null means an unknown name, and callers must test for it. A found row points into kRows, which
  // has static storage, so a task may keep the pointer after invoke() has returned.
  return nullptr;
}

// Shared by both paths of invoke(). Only the two exceptions of failed allocation are turned into
// refusals; others pass through to the caller or the task.
CommandReply run_row(const Row& row, CommandContext& ctx, std::string_view args_json) {
  // Memory that cannot be had (a huge argument, a document past what the
  // machine holds) fails the one call instead of ending the program.
  try {
    // Owns the argument tree, and the reader only gets a pointer to it, so it has to stay alive
    // until the row returns. It is not const because take_record moves data out of it.
    Result<model::Value> parsed = model::Value::parse(args_json);
    // Text that does not parse gives a null payload and no refusal at this point. A row that
    // ignores its reader, such as cmd_get_settings, therefore still runs when the argument text is
    // just "{".
    model::Value* payload = parsed.ok() ? &parsed.value() : nullptr;
    // Passing the table's name lets one row function serve several commands: a refusal names the
    // command that was called.
    return row.run(ctx, ArgReader(row.name, payload));
  } catch (const std::bad_alloc&) {
    // The stack has unwound by now, so the parsed arguments and whatever the body held locally are
    // freed before this text is built.
    return refuse(os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    // Strings and vectors throw length_error when asked for more than their maximum size; the page
    // gets the same out-of-memory text for it.
    return refuse(os_error_text(ENOMEM));
  }
}

}  // namespace

Dispatcher::Dispatcher(platform::Platform platform, updater::UpdateConfig update)
    : ctx_{platform, std::move(update)} {}

bool Dispatcher::is_command(std::string_view name) { return find_row(name) != nullptr; }

// False covers both a synchronous command and an unknown name; use is_command() to tell them
// apart.
bool Dispatcher::is_task_command(std::string_view name) {
  const Row* r = find_row(name);
  return r != nullptr && r->task;
}

// `name` and `args_json` are views that need to live only until this returns: the synchronous path
// is finished by then, and the task path has copied the arguments and keeps the row in place of
// the name.
void Dispatcher::invoke(std::string_view name, std::string_view args_json,
                        std::function<void(CommandReply)> reply) {
  const Row* row = find_row(name);
  if (row == nullptr) {
    // Runs before any parsing, so an unknown command with malformed arguments is still reported as
    // unknown. The reply comes on the caller's thread.
    reply(CommandReply{false, "Command " + quoted_prefix(name) + " not found"});
    return;
  }
  if (!row->task) {
    // This path does not look at no_answer, so a row that sets it must be marked as a task;
    // otherwise its empty body would be sent as a success.
    reply(run_row(*row, ctx_, args_json));
    return;
  }
  // The task owns the whole call; nothing waits for it or can cancel it.
  Runtime::shared().spawn([row, ctx = ctx_, args = std::string(args_json), reply = std::move(reply)]() mutable {
    // `ctx` and `args` are the closure's own copies, which is why the lambda is mutable: the body
    // takes its context by non-const reference. Changes it makes there are not seen by the
    // dispatcher or by other calls.
    CommandReply r = run_row(*row, ctx, args);
    if (!r.no_answer) reply(std::move(r));
  });
}

// The runtime is shared by the whole process, so this also waits for tasks that another Dispatcher
// started.
void Dispatcher::wait_for_tasks() { Runtime::shared().wait_idle(); }

}  // namespace tr::commands
