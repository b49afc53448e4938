/*
 * Keeps each word-list pack as a JSON file and carries out the user's operations on them. Control
 * runs inward: an import becomes create_profile, which asks list_profiles for the taken names and
 * hands the finished record to save_profile; rename_profile joins load_profile, list_profiles and
 * save_profile the same way. These operations take the DataFolderLock and call one another while
 * holding it, so the lock has to allow nested taking. A pack's id comes from the caller or the
 * file name, not from the JSON inside. Reading can change the folder too: damaged files are moved
 * aside and the default pack may be seeded.
 */
#include "profiles/profile_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "base/user_file.h"
#include "profiles/profile_files.h"
#include "profiles/text_internal.h"
#include "redactor/dictionary.h"

namespace tr::profiles {
namespace {

using model::RedactionProfile;

constexpr char kProfilesDir[] = "profiles";
// Doubles as a marker: read_stored_pack and load_profile compare error texts with it to tell bad
// encoding from a system failure, so read_utf8_file must return exactly this text.
constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";

bool is_default_id(std::string_view id) { return id == model::kDefaultProfileId; }

// Leaves `updated_at` at its default; ensure_default_profile sets a time only when it has a legacy
// list to store.
RedactionProfile empty_default_profile() {
  RedactionProfile p;
  p.version = 1;
  p.id = std::string(model::kDefaultProfileId);
  p.name = std::string(model::kDefaultProfileName);
  return p;
}

// stat() succeeded: the path exists (whatever it is).
bool path_exists(const std::filesystem::path& p) {
  // stat() follows links, so a dangling link counts as missing, and so does a path whose parent
  // folder may not be searched.
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Reads a whole file as UTF-8 text; a leading byte-order mark, which editors
// on Windows write, is dropped. The error is the system's text.
Result<std::string> read_utf8_file(const std::filesystem::path& p) {
  auto text = read_file(p);
  if (!text.ok()) return text;
  if (!text_internal::is_valid_utf8(*text)) return Error(kNotUtf8);
  // The mark EF BB BF is itself valid UTF-8 and passes the check above, so it has to be cut here
  // before the text reaches the JSON parser.
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return text;
}

// A stored pack, or why it could not be had. `damaged`: the file was read
// but does not hold a pack (not UTF-8, not JSON, not a pack record), as
// opposed to a file the system would not read.
struct StoredPack {
  // Set exactly when the pack was read and parsed; otherwise `error` holds the reason.
  std::optional<RedactionProfile> profile;
  std::string error;
  bool damaged = false;
};

StoredPack read_stored_pack(const std::filesystem::path& file) {
  StoredPack out;
  auto text = read_utf8_file(file);
  if (!text.ok()) {
    out.error = text.error();
    // Of the read failures only bad encoding is damage. A file the system would not open may be
    // intact, and callers must leave it where it is.
    out.damaged = out.error == kNotUtf8;
    return out;
  }
  auto parsed = model::parse_redaction_profile_json(*text);
  if (!parsed.ok()) {
    out.error = parsed.error();
    out.damaged = true;
    return out;
  }
  out.profile = std::move(parsed).value();
  return out;
}

// A damaged pack file blocks only itself: it is moved aside under a name
// that says so ("{id}.json.damaged-{time}", which listing skips) and reported
// once on the standard error output, where nothing else will find it again.
// Returns where it was kept, or the error that kept it in place.
Result<std::filesystem::path> set_aside_damaged_pack(const std::filesystem::path& file, const std::string& why) {
  Result<std::filesystem::path> kept = keep_aside(file, "damaged");
  if (kept.ok()) {
    std::fprintf(stderr, "damaged word-list pack %s kept as %s: %s\n", file.c_str(), kept->c_str(), why.c_str());
  }
  return kept;
}

// The first `n` hexadecimal digits of a fresh random UUID in its 32-digit form.
std::string uuid_hex_prefix(size_t n) {
  // `n` may be at most 32. In a version 4 UUID the 13th digit is fixed, so the prefixes of 6 and
  // 12 digits used below are random throughout.
  std::string hex;
  for (char c : random_uuid_v4()) {
    if (c != '-') hex.push_back(c);
  }
  return hex.substr(0, n);
}

}  // namespace

// The id goes into the path as given, so callers validate it first; "p_1" gives profiles/p_1.json.
std::filesystem::path profile_path(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / kProfilesDir / (std::string(id) + ".json");
}

Status validate_profile_id(std::string_view id) {
  const std::string_view t = text_internal::trim(id);
  if (t.empty() || t.size() > kMaxProfileIdBytes) return Error("词库包 ID 长度无效");
  for (char c : t) {
    // Explicit ASCII ranges do not depend on the locale as isalnum() would. "." and "/" are
    // outside the set, so an id like "../x" is refused.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return Error("词库包 ID 包含非法字符");
  }
  return Status::Ok();
}

// The path check sees the name before trimming, so it also judges characters at the ends that trim
// would remove.
Result<std::string> validate_profile_name(std::string_view name) {
  // The name becomes part of the file name of the pack's export.
  if (Status named = check_path_text(name); !named.ok()) return Error(named.error());
  const std::string_view t = text_internal::trim(name);
  if (t.empty()) return Error("词库包名称不能为空");
  // Counts characters where the id limit counts bytes: 60 Chinese characters take 180 bytes in
  // UTF-8 and still fit.
  if (text_internal::char_count(t) > kMaxProfileNameChars) {
    return Error("词库包名称不能超过 " + std::to_string(kMaxProfileNameChars) + " 个字符");
  }
  return std::string(t);
}

// The first of several equal entries keeps its place, compared after trimming: {" a", "b", "a "}
// becomes {"a", "b"}.
std::vector<std::string> normalize_whitelist(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(list.size());
  for (const auto& entry : list) {
    const std::string_view t = text_internal::trim(entry);
    if (t.empty() || seen.count(t) != 0) continue;
    seen.insert(t);  // views into `list`, which outlives the loop
    out.emplace_back(t);
  }
  return out;
}

model::ProfileSummary profile_summary(const RedactionProfile& profile) {
  model::ProfileSummary s;
  s.id = profile.id;
  s.is_default = is_default_id(profile.id);
  s.name = s.is_default ? std::string(model::kDefaultProfileName) : profile.name;
  s.dict_count = redactor::parse_dict_raw(profile.dict_raw, {}).size();
  // Counts entries that are not blank but does not merge repeats, so a file edited by hand to hold
  // "a" twice counts 2 until save_profile normalises it.
  s.whitelist_count = static_cast<uint64_t>(std::count_if(
      profile.whitelist.begin(), profile.whitelist.end(),
      [](const std::string& w) { return !text_internal::trim(w).empty(); }));
  s.updated_at = profile.updated_at;
  return s;
}

Result<RedactionProfile> ensure_default_profile(const std::filesystem::path& data_dir) {
  DataFolderLock lock(data_dir, DataFolderLock::Purpose::kReading);
  const std::filesystem::path file = profile_path(data_dir, model::kDefaultProfileId);
  if (path_exists(file)) {
    StoredPack stored = read_stored_pack(file);
    if (stored.profile) {
      RedactionProfile p = std::move(*stored.profile);
      // Forced in memory only; a file that holds another id or name is not rewritten here.
      p.id = std::string(model::kDefaultProfileId);
      p.name = std::string(model::kDefaultProfileName);
      return p;
    }
    // A file that could not be read is an error, not a missing pack: going on would let the legacy
    // list overwrite contents that may be intact.
    if (!stored.damaged) return Error("读取默认词库包失败: " + stored.error);
    // A damaged default.json is kept aside and treated as missing: the
    // legacy word list, when there is one, takes its place below.
    Result<std::filesystem::path> kept = set_aside_damaged_pack(file, stored.error);
    // The damaged file is still in place, and seeding from the legacy list would replace it, so
    // stop here.
    if (!kept.ok()) return Error("读取默认词库包失败: " + stored.error);
  }
  // save_profile copies each saved default pack to this file, so after damage it normally brings
  // back the last saved contents. An unusable legacy file looks the same as none.
  const model::LoadedDictionaryProfile legacy = read_dictionary_file(data_dir / kDictionaryFileName);
  if (!legacy.exists) return empty_default_profile();
  RedactionProfile p = empty_default_profile();
  p.dict_raw = legacy.dict_raw;
  p.whitelist = legacy.whitelist;
  p.updated_at = now_iso8601_utc();
  // Once this file exists the branch above answers, and the legacy list is no longer consulted. A
  // failed write fails the call.
  TR_RETURN_IF_ERROR(write_profile_file(file, p));
  return p;
}

Result<std::vector<model::ProfileSummary>> list_profiles(const std::filesystem::path& data_dir) {
  DataFolderLock lock(data_dir, DataFolderLock::Purpose::kReading);
  // Runs before the scan because it may create the pack folder and default.json; the scan then
  // skips that id so it is not listed twice.
  auto def = ensure_default_profile(data_dir);
  if (!def.ok()) return Error(def.error());
  std::vector<model::ProfileSummary> out;
  out.push_back(profile_summary(*def));

  const std::filesystem::path dir = data_dir / kProfilesDir;
  // No folder means no pack was ever stored here, and the default stands alone.
  if (!path_exists(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error("读取词库包目录失败: " + os_error_text(errno));
  std::vector<RedactionProfile> packs;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (ent == nullptr) break;  // end of folder; a failing entry ends the walk like the end
    const std::filesystem::path name(ent->d_name);
    // Also passes over files kept aside, whose extension begins with ".damaged-", and unfinished
    // ".tmp" files from write_profile_file.
    if (name.extension() != ".json") continue;
    const std::string stem = name.stem().string();
    if (!text_internal::is_valid_utf8(stem) || is_default_id(stem) || !validate_profile_id(stem).ok()) continue;
    StoredPack stored = read_stored_pack(dir / name);
    if (!stored.profile) {
      // A renamed file may turn up again later in this same walk; the extension test drops it. A
      // pack the system would not read stays in place, unlisted.
      if (stored.damaged) (void)set_aside_damaged_pack(dir / name, stored.error);
      continue;
    }
    RedactionProfile p = std::move(*stored.profile);
    // The file name wins over the id in the JSON, so the listed id leads load, rename and delete
    // back to this file. Copying p_1.json to p_2.json thus gives two separate packs.
    p.id = stem;
    if (text_internal::trim(p.name).empty()) p.name = stem;
    packs.push_back(std::move(p));
  }
  ::closedir(d);
  // readdir() returns entries in no set order. Ids differ within the folder, so comparing them
  // after equal names fixes the order fully.
  std::stable_sort(packs.begin(), packs.end(), [](const RedactionProfile& a, const RedactionProfile& b) {
    if (a.name != b.name) return a.name < b.name;  // char_traits<char> compares as unsigned bytes
    return a.id < b.id;
  });
  for (const auto& p : packs) out.push_back(profile_summary(p));
  return out;
}

Result<RedactionProfile> load_profile(const std::filesystem::path& data_dir, std::string_view id) {
  DataFolderLock lock(data_dir, DataFolderLock::Purpose::kReading);
  TR_RETURN_IF_ERROR(validate_profile_id(id));
  // The default pack may have no file yet, so it must not reach the existence test below.
  if (is_default_id(id)) return ensure_default_profile(data_dir);
  const std::filesystem::path file = profile_path(data_dir, id);
  if (!path_exists(file)) return Error("未找到词库包：" + std::string(id));
  StoredPack stored = read_stored_pack(file);
  if (!stored.profile) {
    if (!stored.damaged) return Error("读取词库包失败: " + stored.error);
    // Worded before the move so the cause is reported either way; the new location is added only
    // if the move worked. After a move, the next load reports the pack as not found.
    std::string text = (stored.error == kNotUtf8 ? "读取词库包失败: " : "解析词库包失败: ") + stored.error;
    Result<std::filesystem::path> kept = set_aside_damaged_pack(file, stored.error);
    if (kept.ok()) text += "；文件已原样保留为 " + kept->string();
    return Error(text);
  }
  RedactionProfile p = std::move(*stored.profile);
  // The name stays as stored, even when blank; the fallback to the id is made by list_profiles
  // alone.
  p.id = std::string(id);
  return p;
}

// Replaces whatever is stored under the id and does not look for other packs of the same name;
// create_profile and rename_profile do that before calling. The returned record is the one
// written, with its normalised whitelist and new time.
Result<RedactionProfile> save_profile(const std::filesystem::path& data_dir, const RedactionProfile& profile) {
  TR_RETURN_IF_ERROR(validate_profile_id(profile.id));
  DataFolderLock lock(data_dir);
  std::string name;
  if (is_default_id(profile.id)) {
    // The name passed in for the default pack is ignored, not refused.
    name = std::string(model::kDefaultProfileName);
  } else {
    auto checked = validate_profile_name(profile.name);
    if (!checked.ok()) return Error(checked.error());
    name = std::move(checked).value();
  }
  RedactionProfile out;
  out.version = 1;
  out.id = profile.id;
  out.name = std::move(name);
  out.dict_raw = profile.dict_raw;
  out.whitelist = normalize_whitelist(profile.whitelist);
  out.updated_at = now_iso8601_utc();
  TR_RETURN_IF_ERROR(write_profile_file(profile_path(data_dir, out.id), out));
  if (is_default_id(out.id)) {
    model::DictionaryProfile legacy;
    legacy.version = 1;
    legacy.dict_raw = out.dict_raw;
    legacy.whitelist = out.whitelist;
    // The pack itself is saved; the legacy copy is best effort.
    (void)write_dictionary_file(data_dir / kDictionaryFileName, legacy);
  }
  return out;
}

Result<RedactionProfile> create_profile(const std::filesystem::path& data_dir, std::string_view name,
                                        const std::optional<std::string>& dict_raw,
                                        const std::optional<std::vector<std::string>>& whitelist) {
  // Held from the listing to the save, so that no other holder of the lock can take the chosen
  // name in between.
  DataFolderLock lock(data_dir);
  auto checked = validate_profile_name(name);
  if (!checked.ok()) return Error(checked.error());
  const std::string base = std::move(checked).value();
  auto summaries = list_profiles(data_dir);
  if (!summaries.ok()) return Error(summaries.error());
  // Includes the default pack's name, so a new pack called "通用" becomes "通用 (2)".
  std::set<std::string> taken;
  for (const auto& s : *summaries) taken.insert(s.name);

  std::string chosen = base;
  if (taken.count(chosen) != 0) {
    chosen.clear();
    // Takes the lowest free number: with "A" and "A (2)" present the result is "A (3)". `chosen`
    // stays empty only when 2 to 999 are all taken.
    for (int n = 2; n <= 999; ++n) {
      std::string candidate = base + " (" + std::to_string(n) + ")";
      if (taken.count(candidate) == 0) {
        chosen = std::move(candidate);
        break;
      }
    }
    if (chosen.empty()) chosen = base + "_" + uuid_hex_prefix(6);
  }

  RedactionProfile p;
  p.version = 1;
  // 14 bytes of letters, digits and "_", which validate_profile_id accepts.
  p.id = "p_" + uuid_hex_prefix(12);
  p.name = std::move(chosen);
  p.dict_raw = dict_raw.value_or(std::string());
  p.whitelist = whitelist ? normalize_whitelist(*whitelist) : std::vector<std::string>();
  p.updated_at = now_iso8601_utc();
  return save_profile(data_dir, p);
}

Result<RedactionProfile> create_profile_at_data_root(std::string_view name,
                                                     const std::optional<std::string>& dict_raw,
                                                     const std::optional<std::vector<std::string>>& whitelist) {
  return create_profile(data_root_dir(), name, dict_raw, whitelist);
}

Result<RedactionProfile> rename_profile(const std::filesystem::path& data_dir, std::string_view id,
                                        std::string_view new_name) {
  DataFolderLock lock(data_dir);
  TR_RETURN_IF_ERROR(validate_profile_id(id));
  if (is_default_id(id)) return Error("默认「通用」词库包不支持重命名");
  auto name = validate_profile_name(new_name);
  if (!name.ok()) return Error(name.error());
  // Loaded before the name comparison, so an unknown or damaged pack reports its own error rather
  // than a name conflict.
  auto record = load_profile(data_dir, id);
  if (!record.ok()) return record;
  auto summaries = list_profiles(data_dir);
  if (!summaries.ok()) return Error(summaries.error());
  for (const auto& s : *summaries) {
    // The pack itself is exempt, so giving it its present name again succeeds. Unlike
    // create_profile, a clash is refused instead of numbered.
    if (s.name == *name && s.id != id) return Error("已存在名为「" + *name + "」的词库包，请换一个名称");
  }
  RedactionProfile p = std::move(record).value();
  p.name = *name;
  // The id and so the file stay the same; the save also renews `updated_at` and normalises the
  // whitelist.
  return save_profile(data_dir, p);
}

Status delete_profile(const std::filesystem::path& data_dir, std::string_view id) {
  DataFolderLock lock(data_dir);
  TR_RETURN_IF_ERROR(validate_profile_id(id));
  // Removing the file would not remove the pack: ensure_default_profile would offer it again from
  // the legacy list or empty.
  if (is_default_id(id)) return Error("默认「通用」词库包不可删除");
  const std::filesystem::path file = profile_path(data_dir, id);
  // The pack is not parsed, so one with damaged contents can still be deleted.
  if (!path_exists(file)) return Error("未找到词库包：" + std::string(id));
  if (::unlink(file.c_str()) != 0) return Error("删除词库包失败: " + os_error_text(errno));
  return Status::Ok();
}

// The chosen file is only read: unlike a stored pack it is not moved aside when damaged. The lock
// is left to create_profile.
Result<RedactionProfile> import_profile_json(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text.ok()) return Error("读取词库包文件失败: " + text.error());
  return parse_imported_profile(data_root_dir(), *text);
}

Result<RedactionProfile> parse_imported_profile(const std::filesystem::path& data_dir, std::string_view text) {
  auto payload = model::parse_imported_profile_payload_json(text);
  if (!payload.ok()) return Error("词库包 JSON 格式无效：" + payload.error());
  // A missing version is accepted, and a given one must lie in 1 to 10. It is only a gate: the new
  // pack is stored as version 1.
  if (payload->version && (*payload->version < 1 || *payload->version > 10)) {
    return Error("不支持的词库包版本号：" + std::to_string(*payload->version));
  }
  if (!payload->name) return Error("词库包缺少有效的 name 字段");
  auto name = validate_profile_name(*payload->name);
  if (!name.ok()) return Error(name.error());
  // One of the three is enough; a payload with only a whitelist gets an empty word list below.
  if (!payload->dict_raw && !payload->must_redact && !payload->whitelist) {
    return Error("词库包缺少 dictRaw 或 whitelist 字段");
  }
  // `dict_raw` wins whenever it is present, even as an empty string; `must_redact` counts only in
  // its absence.
  std::optional<std::string> dict = payload->dict_raw ? payload->dict_raw : payload->must_redact;
  if (!dict) dict = std::string();
  // Stores the import under a fresh id, so it cannot replace an existing pack: importing a file
  // named "A" twice gives "A" and "A (2)".
  return create_profile(data_dir, *name, dict, payload->whitelist);
}

}  // namespace tr::profiles
