// Engine option records: the rule switches, placeholder style, entity
// categories, match sources, word-list groups and mapping entries, with their
// JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::model {

class Value;  // model/json.h

enum class PlaceholderStyle : uint8_t {
  kHex = 0,         // brackets 〔 〕
  kLenticular = 1,  // brackets 【 】
};

// The index (0..14) also selects the placeholder prefix character.
enum class EntityCategory : uint8_t {
  kOrg = 0,
  kPerson = 1,
  kProject = 2,
  kTerm = 3,
  kPhone = 4,
  kIdCard = 5,
  kBankCard = 6,
  kCreditCode = 7,
  kEmail = 8,
  kAddress = 9,
  kAmount = 10,
  kDocNo = 11,
  kSecret = 12,
  kIp = 13,
  kDomain = 14,
};
inline constexpr size_t kEntityCategoryCount = 15;

// The numbers rank overlapping candidates (dict first); there is no value 0.
enum class MatchSource : uint8_t {
  kModel = 1,
  kRegex = 2,
  kDict = 3,
};

struct RuleConfig {
  bool org_person = true;
  bool contact = true;
  bool amount = true;
  bool tech = true;
  bool shared_mapping = true;
  PlaceholderStyle placeholder_style = PlaceholderStyle::kHex;
  bool keep_amount_unit = true;

  bool operator==(const RuleConfig&) const = default;
};

struct DictGroup {
  std::string primary;
  std::vector<std::string> aliases;
  EntityCategory category = EntityCategory::kOrg;
  bool auto_added = false;

  bool operator==(const DictGroup&) const = default;
};

struct MappingEntry {
  std::string token;
  std::string orig;
  EntityCategory category = EntityCategory::kOrg;
  MatchSource source = MatchSource::kDict;
  std::optional<float> confidence;

  bool operator==(const MappingEntry&) const = default;
};

// Serialized names ("hex", "id_card", "dict").
std::string_view placeholder_style_name(PlaceholderStyle s);
std::string_view entity_category_name(EntityCategory c);
std::string_view match_source_name(MatchSource s);
// All categories in index order.
const EntityCategory* all_entity_categories();  // kEntityCategoryCount elements
inline size_t entity_category_index(EntityCategory c) { return static_cast<size_t>(c); }

// --- JSON forms. Decode errors carry the reader's message texts. ---

// Text reader for a `rules` object (or array of seven values).
Result<RuleConfig> parse_rule_config_json(std::string_view text);
// Value reader (object or array form).
Result<RuleConfig> decode_rule_config_map(const Value& v);
std::string serialize_rule_config_pretty(const RuleConfig& r);
std::string serialize_rule_config_json(const RuleConfig& r);

Result<DictGroup> decode_dict_group_map(const Value& v);
std::string serialize_dict_group_json(const DictGroup& g);

// Whole text: one JSON array of entries (object or array form each).
Result<std::vector<MappingEntry>> parse_mapping_entries_json(std::string_view text);
Result<MappingEntry> parse_mapping_entry_json(std::string_view text);
Result<MappingEntry> decode_mapping_entry_map(const Value& v);
// `confidence` is left out when absent and written null when not finite.
std::string serialize_mapping_entry_json(const MappingEntry& e);
std::string serialize_mapping_list_json(const std::vector<MappingEntry>& list);

}  // namespace tr::model
