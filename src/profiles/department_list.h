// The department word-list file: a TOML document of `version`, `whitelist`
// and one [[dictionary]] table per word-list group, shared among the members
// of a department. Stateless; the import writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/profiles.h"
#include "model/toml.h"

namespace tr::profiles {

inline constexpr char kDefaultDepartmentFileName[] = "处室共享词库.toml";

// The file text. Error: the TOML writer's message (callers frame it as
// "序列化 TOML 失败: {}").
Result<std::string> serialize_department_toml(const model::DepartmentConfig& config);

// Reads and parses a file, its errors led by the file's name "「{name}」":
// "读取 TOML 配置文件失败: {}" when it cannot be read as UTF-8 text, "不是有效的
// TOML 配置文件（第 L 行，第 C 列有误）" when the text is no TOML at all, else
// as parse_department_toml (a wrong type or a missing field keeps its reason).
Result<model::DepartmentImport> read_department_toml(const std::filesystem::path& path);

// Decodes and cleans a document: whitelist entries trimmed and empty ones
// dropped; primaries trimmed and groups without one dropped; aliases trimmed,
// empty ones and those equal to the primary dropped (repeats stay). `dict_raw`
// renders the cleaned groups. Error: "解析处室共享词库 TOML 失败: {}", also
// for a term that the word-list text cannot hold as it is (a primary
// beginning with "#", a term holding "|", "=>" or a line break); the error
// names up to three such terms by their beginnings. When the text is no TOML
// at all and `syntax` is given, `*syntax` is set to where the reader stopped.
Result<model::DepartmentImport> parse_department_toml(std::string_view text,
                                                      std::optional<model::TomlSyntaxStop>* syntax = nullptr);

}  // namespace tr::profiles
