// TOML form of the department word list (DepartmentConfig) and of its
// word-list groups (DictGroup).
//
// Reading goes through toml++; a failure is a multi-line text whose first
// line is "TOML parse error at line {}, column {}", followed by the offending
// line, a marker under the position and the message. Writing is our own: the
// layout puts every array of two or more elements one element per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "base/result.h"
#include "model/profiles.h"
#include "model/rules.h"

namespace tr::model {

// Where the reader stopped on text that is not TOML at all, as against
// well-formed TOML whose keys or values are refused. 1-based.
struct TomlSyntaxStop {
  uint32_t line = 0;
  uint32_t column = 0;
};

// Decodes a whole department word-list document. Missing keys take their
// defaults (version 1, empty lists); undeclared keys are ignored. When the
// text cannot be read as TOML and `syntax` is given, `*syntax` is set to where
// the reader stopped; it stays empty for type and field refusals.
Result<DepartmentConfig> parse_department_config_toml(std::string_view text,
                                                      std::optional<TomlSyntaxStop>* syntax = nullptr);

// Writes `version`, `whitelist` and then one [[dictionary]] table per group.
// Fails only on text that is not valid UTF-8 (TOML cannot carry it).
Result<std::string> serialize_department_config_toml(const DepartmentConfig& config);

// Decodes one group from a TOML table, inline table or array (by position).
// `source` is the document text the node was parsed from; it is used only to
// quote the offending line in the error.
Result<DictGroup> decode_dict_group_toml(const toml::node& node, std::string_view source);

// One group as the body of a TOML table: four `key = value` lines, each
// ending in a line break. Fails only on invalid UTF-8.
Result<std::string> serialize_dict_group_toml(const DictGroup& group);

}  // namespace tr::model
