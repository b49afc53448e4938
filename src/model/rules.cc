/*
 * Gives the rule, word-list and mapping records of model/rules.h their JSON functions by
 * instantiating the generic codec for each type. Callers holding text use the parse functions,
 * callers holding an already built Value use the decode functions, and both hand back a Result
 * that carries either the record or the error. Keys, enum names and missing-field handling are
 * therefore changed in the RecordDef and EnumDef tables of the header, not here.
 */
#include "model/rules.h"

namespace tr::model {

std::string_view placeholder_style_name(PlaceholderStyle s) { return codec::enum_name(s); }
std::string_view entity_category_name(EntityCategory c) { return codec::enum_name(c); }
std::string_view match_source_name(MatchSource s) { return codec::enum_name(s); }

Result<RuleConfig> parse_rule_config_json(std::string_view text) { return codec::parse_json<RuleConfig>(text); }

Result<RuleConfig> decode_rule_config_map(const Value& v) { return codec::decode_json<RuleConfig>(v); }

std::string serialize_rule_config_pretty(const RuleConfig& r) { return codec::to_json_pretty(r); }

std::string serialize_rule_config_json(const RuleConfig& r) { return codec::to_json(r); }

Result<DictGroup> decode_dict_group_map(const Value& v) { return codec::decode_json<DictGroup>(v); }

std::string serialize_dict_group_json(const DictGroup& g) { return codec::to_json(g); }

// The whole vector is one Result, so callers get either a complete list or an error, not a partial
// list.
Result<std::vector<MappingEntry>> parse_mapping_entries_json(std::string_view text) {
  return codec::parse_json<std::vector<MappingEntry>>(text);
}

Result<MappingEntry> parse_mapping_entry_json(std::string_view text) {
  return codec::parse_json<MappingEntry>(text);
}

Result<MappingEntry> decode_mapping_entry_map(const Value& v) { return codec::decode_json<MappingEntry>(v); }

std::string serialize_mapping_entry_json(const MappingEntry& e) { return codec::to_json(e); }

std::string serialize_mapping_list_json(const std::vector<MappingEntry>& list) { return codec::to_json(list); }

}  // namespace tr::model
