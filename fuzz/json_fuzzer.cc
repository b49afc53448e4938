// Parses arbitrary bytes as a JSON value (with both readers, which must agree),
// as a settings file and as a mapping list; whatever parses must write back to
// text that parses to the same thing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/json.h"
#include "model/rules.h"
#include "model/settings.h"

namespace {

using tr::model::AppSettings;
using tr::model::MappingEntry;
using tr::model::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

// A confidence that is not finite is written as null and reads back absent.
std::vector<MappingEntry> normalized(std::vector<MappingEntry> list) {
  for (MappingEntry& e : list) {
    if (e.confidence && !std::isfinite(*e.confidence)) e.confidence.reset();
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  tr::Result<Value> v = Value::parse(text);
  // Value::parse reads valid texts its own way; the exact reader must agree.
  {
    tr::model::JsonTextReader exact(text);
    Value e;
    const bool ok = exact.read_value(e) && exact.finish();
    check(ok == v.ok());
    check(ok ? e == *v : exact.error() == v.error());
  }
  if (v.ok()) {
    tr::Result<Value> compact = Value::parse(v->to_json());
    check(compact.ok() && *compact == *v);
    tr::Result<Value> pretty = Value::parse(v->to_json_pretty());
    check(pretty.ok() && *pretty == *v);
  } else {
    check(v.error().find(" at line ") != std::string::npos);
  }

  tr::Result<AppSettings> s = tr::model::parse_app_settings_json(text);
  if (s.ok()) {
    tr::Result<AppSettings> again = tr::model::parse_app_settings_json(tr::model::serialize_app_settings_pretty(*s));
    check(again.ok() && *again == *s);
    tr::Result<AppSettings> compact = tr::model::parse_app_settings_json(tr::model::serialize_app_settings_json(*s));
    check(compact.ok() && *compact == *s);
    if (v.ok()) {
      tr::Result<AppSettings> arg = tr::model::decode_app_settings_arg(*v);
      check(arg.ok() && *arg == *s);
    }
  }

  tr::Result<std::vector<MappingEntry>> list = tr::model::parse_mapping_entries_json(text);
  if (list.ok()) {
    tr::Result<std::vector<MappingEntry>> again =
        tr::model::parse_mapping_entries_json(tr::model::serialize_mapping_list_json(*list));
    check(again.ok() && *again == normalized(*list));
  }
  return 0;
}
