#include "profiles/department_list.h"

#include "base/atomic_file.h"
#include "model/toml.h"
#include "profiles/text_internal.h"
#include "redactor/dictionary.h"

namespace tr::profiles {

Result<std::string> serialize_department_toml(const model::DepartmentConfig& config) {
  return model::serialize_department_config_toml(config);
}

Result<model::DepartmentImport> read_department_toml(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text.ok()) return Error("读取 TOML 配置文件失败: " + text.error());
  if (!text_internal::is_valid_utf8(*text)) {
    return Error("读取 TOML 配置文件失败: stream did not contain valid UTF-8");
  }
  return parse_department_toml(*text);
}

Result<model::DepartmentImport> parse_department_toml(std::string_view text) {
  auto config = model::parse_department_config_toml(text);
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
  out.dict_raw = redactor::render_dict_groups(out.dictionary);
  return out;
}

}  // namespace tr::profiles
