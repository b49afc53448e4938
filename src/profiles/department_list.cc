#include "profiles/department_list.h"

#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "model/toml.h"
#include "profiles/text_internal.h"
#include "redactor/dictionary.h"

namespace tr::profiles {
namespace {

// Word-list text has no escapes: a line whose first term begins with "#" is
// a comment, "|" and "=>" split terms from each other and from the category,
// and a line break ends the group. A term that holds one of these would
// change meaning on its way into the text, so the import refuses it.
bool fits_word_list_text(std::string_view term, bool first) {
  if (first && term.starts_with('#')) return false;
  return term.find_first_of("|\r\n") == std::string_view::npos && term.find("=>") == std::string_view::npos;
}

Status check_word_list_terms(const std::vector<model::DictGroup>& groups) {
  constexpr size_t kNamed = 3;
  std::vector<std::string_view> refused;
  for (const model::DictGroup& g : groups) {
    if (!fits_word_list_text(g.primary, true)) refused.push_back(g.primary);
    for (const std::string& a : g.aliases) {
      if (!fits_word_list_text(a, false)) refused.push_back(a);
    }
  }
  if (refused.empty()) return Status::Ok();
  std::string text = "解析处室共享词库 TOML 失败: 词条不能以 # 开头，也不能含有 |、=> 或换行：";
  for (size_t i = 0; i < refused.size() && i < kNamed; ++i) {
    if (i > 0) text += "、";
    text += "「" + quoted_prefix(refused[i]) + "」";
  }
  if (refused.size() > kNamed) text += " 等 " + std::to_string(refused.size()) + " 个";
  return Error(text);
}

}  // namespace

Result<std::string> serialize_department_toml(const model::DepartmentConfig& config) {
  return model::serialize_department_config_toml(config);
}

Result<model::DepartmentImport> read_department_toml(const std::filesystem::path& path) {
  const std::string name = "「" + path.filename().string() + "」";
  auto text = read_file(path);
  if (!text.ok()) return Error(name + "读取 TOML 配置文件失败: " + text.error());
  if (!text_internal::is_valid_utf8(*text)) {
    return Error(name + "读取 TOML 配置文件失败: 文件不是 UTF-8 文本");
  }
  std::optional<model::TomlSyntaxStop> syntax;
  Result<model::DepartmentImport> parsed = parse_department_toml(*text, &syntax);
  if (parsed.ok()) return parsed;
  // Text that is no TOML (a key file chosen by mistake): where the reader
  // stopped, not its English words. Well-formed TOML that is refused keeps
  // its reason.
  if (syntax) {
    return Error(name + "不是有效的 TOML 配置文件（第 " + std::to_string(syntax->line) + " 行，第 " +
                 std::to_string(syntax->column) + " 列有误）");
  }
  return Error(name + parsed.error());
}

Result<model::DepartmentImport> parse_department_toml(std::string_view text,
                                                      std::optional<model::TomlSyntaxStop>* syntax) {
  auto config = model::parse_department_config_toml(text, syntax);
  if (!config.ok()) return Error("解析处室共享词库 TOML 失败: " + config.error());

  model::DepartmentImport out;
  out.version = config->version;
  for (const auto& w : config->whitelist) {
    const std::string_view t = text_internal::trim(w);
    if (!t.empty()) out.whitelist.emplace_back(t);
  }
  for (auto& group : config->dictionary) {
    const std::string_view primary = text_internal::trim(group.primary);
    if (primary.empty()) continue;
    model::DictGroup clean;
    clean.primary = std::string(primary);
    for (const auto& alias : group.aliases) {
      const std::string_view a = text_internal::trim(alias);
      if (!a.empty() && a != clean.primary) clean.aliases.emplace_back(a);
    }
    clean.category = group.category;
    clean.auto_added = group.auto_added;
    out.dictionary.push_back(std::move(clean));
  }
  TR_RETURN_IF_ERROR(check_word_list_terms(out.dictionary));
  out.dict_raw = redactor::render_dict_groups(out.dictionary);
  return out;
}

}  // namespace tr::profiles
