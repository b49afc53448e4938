// Engine option records: the rule switches, placeholder style, entity
// categories, match sources, word-list groups and mapping entries, with their
// JSON forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"

namespace tr::model {

// The stored form is the name from EnumDef below ("hex", "lenticular"), not the number.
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
// One more than the last enumerator, kDomain = 14. It sizes kAllEntityCategories and bounds the
// name lookup of the TOML reader, so a category added without raising it would not be found there.
inline constexpr size_t kEntityCategoryCount = 15;

// The numbers rank overlapping candidates (dict first); there is no value 0.
enum class MatchSource : uint8_t {
  // Starting at 1 means that value-initializing a MatchSource yields 0, which is no enumerator;
  // the records therefore set a source explicitly. By rank, a kDict (3) candidate beats an
  // overlapping kRegex (2) one, and both beat kModel (1).
  kModel = 1,
  kRegex = 2,
  kDict = 3,
};

// The member defaults apply to a RuleConfig built in code and to settings that lack the whole
// `rules` key. In its own JSON form each field is declared required.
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

// The same group is also read and written as TOML in toml.cc with these four keys. There, as in
// the JSON definition below, `primary` and `category` must be given, while `aliases` and
// `autoAdded` fall back to an empty list and false.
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

  // Equality includes `source` and `confidence`, so two entries with the same token and original
  // differ if one has confidence 0.9 and the other none. It is no test for "same mapping".
  bool operator==(const MappingEntry&) const = default;
};

// Serialized names ("hex", "id_card", "dict").
std::string_view placeholder_style_name(PlaceholderStyle s);
// Also the spelling used in TOML: the writer emits this name and the reader compares it exactly,
// so "id_card" is accepted and "ID_CARD" is not.
std::string_view entity_category_name(EntityCategory c);
std::string_view match_source_name(MatchSource s);
// Element i must have the value i, as in element 12 being kSecret = 12. If the count grew without
// a new element here, the array would still compile and its last slot would be zero, a second
// kOrg.
inline constexpr std::array<EntityCategory, kEntityCategoryCount> kAllEntityCategories = {
    EntityCategory::kOrg,     EntityCategory::kPerson,     EntityCategory::kProject, EntityCategory::kTerm,
    EntityCategory::kPhone,   EntityCategory::kIdCard,     EntityCategory::kBankCard, EntityCategory::kCreditCode,
    EntityCategory::kEmail,   EntityCategory::kAddress,    EntityCategory::kAmount,  EntityCategory::kDocNo,
    EntityCategory::kSecret,  EntityCategory::kIp,         EntityCategory::kDomain};
// All categories in index order (kEntityCategoryCount elements).
inline const EntityCategory* all_entity_categories() { return kAllEntityCategories.data(); }
// Returns the enumerator's number, for example 5 for kIdCard, which is also its position in
// kAllEntityCategories.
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

// Codec declarations (model/codec.h).
namespace tr::model::codec {

template <>
struct EnumDef<PlaceholderStyle> {
  static constexpr std::array<EnumName<PlaceholderStyle>, 2> values{{
      {PlaceholderStyle::kHex, "hex"},
      {PlaceholderStyle::kLenticular, "lenticular"},
  }};
};

template <>
struct EnumDef<EntityCategory> {
  // The size is a literal 15, not kEntityCategoryCount, so both must change together with the
  // enum. Renaming a string here makes stored JSON and TOML that use the old name unreadable.
  static constexpr std::array<EnumName<EntityCategory>, 15> values{{
      {EntityCategory::kOrg, "org"},
      {EntityCategory::kPerson, "person"},
      {EntityCategory::kProject, "project"},
      {EntityCategory::kTerm, "term"},
      {EntityCategory::kPhone, "phone"},
      {EntityCategory::kIdCard, "id_card"},
      {EntityCategory::kBankCard, "bank_card"},
      {EntityCategory::kCreditCode, "credit_code"},
      {EntityCategory::kEmail, "email"},
      {EntityCategory::kAddress, "address"},
      {EntityCategory::kAmount, "amount"},
      {EntityCategory::kDocNo, "doc_no"},
      {EntityCategory::kSecret, "secret"},
      {EntityCategory::kIp, "ip"},
      {EntityCategory::kDomain, "domain"},
  }};
};

template <>
struct EnumDef<MatchSource> {
  // The pairs state each value explicitly because position and number differ: the first entry is
  // kModel, whose value is 1.
  static constexpr std::array<EnumName<MatchSource>, 3> values{{
      {MatchSource::kModel, "model"},
      {MatchSource::kRegex, "regex"},
      {MatchSource::kDict, "dict"},
  }};
};

template <>
struct RecordDef<RuleConfig> {
  static constexpr std::string_view name = "RuleConfig";
  // The order is also the array form, so it cannot be rearranged freely. For example [true, true,
  // false, true, true, "lenticular", true] turns `amount` off and selects the lenticular brackets.
  static constexpr auto fields = std::make_tuple(
      required("orgPerson", &RuleConfig::org_person),
      required("contact", &RuleConfig::contact),
      required("amount", &RuleConfig::amount),
      required("tech", &RuleConfig::tech),
      required("sharedMapping", &RuleConfig::shared_mapping),
      required("placeholderStyle", &RuleConfig::placeholder_style),
      required("keepAmountUnit", &RuleConfig::keep_amount_unit));
};

template <>
struct RecordDef<DictGroup> {
  static constexpr std::string_view name = "DictGroup";
  // In array form `aliases` comes second, before the required `category`, so a group without
  // aliases still needs a placeholder list there, as in ["Acme", [], "org"].
  static constexpr auto fields = std::make_tuple(
      required("primary", &DictGroup::primary),
      defaulted("aliases", &DictGroup::aliases),
      required("category", &DictGroup::category),
      defaulted("autoAdded", &DictGroup::auto_added));
};

template <>
struct RecordDef<MappingEntry> {
  static constexpr std::string_view name = "MappingEntry";
  // Declares no `tag`, unlike TokenSegment with the same fields, because entries stand in plain
  // lists and not in a variant.
  static constexpr auto fields = std::make_tuple(
      required("token", &MappingEntry::token),
      required("orig", &MappingEntry::orig),
      required("category", &MappingEntry::category),
      required("source", &MappingEntry::source),
      optional_defaulted("confidence", &MappingEntry::confidence).omitted_when_absent());
};

}  // namespace tr::model::codec
