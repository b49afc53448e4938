// Reads arbitrary text as a department word-list file. Never crashes; what it
// accepts is cleaned (trimmed, no blank entries, no alias equal to its
// primary), its word-list text is the rendering of its groups, and writing
// the cleaned list and reading it back changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/profiles.h"
#include "profiles/department_list.h"
#include "redactor/dictionary.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_trimmed_nonblank(const std::string& s) {
  if (s.empty()) return false;
  // The cleaning trims Unicode white space; ASCII white space is enough to
  // catch a skipped trim without duplicating the full table here.
  const auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  return !ws(s.front()) && !ws(s.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tr::Result<tr::model::DepartmentImport> got = tr::profiles::parse_department_toml(text);
  if (!got.ok()) {
    check(got.error().rfind("解析处室共享词库 TOML 失败: ", 0) == 0);
    return 0;
  }
  for (const std::string& w : got->whitelist) check(is_trimmed_nonblank(w));
  for (const tr::model::DictGroup& g : got->dictionary) {
    check(is_trimmed_nonblank(g.primary));
    for (const std::string& a : g.aliases) check(is_trimmed_nonblank(a) && a != g.primary);
  }
  check(got->dict_raw == tr::redactor::render_dict_groups(got->dictionary));

  tr::model::DepartmentConfig config;
  config.version = got->version;
  config.whitelist = got->whitelist;
  config.dictionary = got->dictionary;
  tr::Result<std::string> written = tr::profiles::serialize_department_toml(config);
  if (!written.ok()) return 0;
  tr::Result<tr::model::DepartmentImport> again = tr::profiles::parse_department_toml(*written);
  check(again.ok());
  check(again->version == got->version && again->whitelist == got->whitelist &&
        again->dictionary == got->dictionary && again->dict_raw == got->dict_raw);
  return 0;
}
