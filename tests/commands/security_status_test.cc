/*
 * Runs a table of settings against one fixed set of model entries and compares the two labels of
 * the resulting run summary: the text naming the models and the text naming the compute backend.
 */
#include "commands/security_status.h"

#include <gtest/gtest.h>

namespace tr::commands {
namespace {

model::ModelEntry entry(const char* id, const char* name, bool installed, bool ready) {
  model::ModelEntry e;
  e.id = id;
  e.name = name;
  e.installed = installed;
  e.engine_ready = ready;
  return e;
}

TEST(DefaultRunSummary, Cases) {
  // ner-b is installed without a ready engine and ner-c is the reverse, so neither counts;
  // together with the unknown id x they give the same labels as no ids at all. With ner-a enabled
  // ahead of corvane the summary names 模型A, although corvane comes first in this list.
  const std::vector<model::ModelEntry> models = {
      entry("corvane", "基线", true, true), entry("ner-a", "模型A", true, true),
      entry("ner-b", "模型B", true, false), entry("ner-c", "模型C", false, true)};
  struct Case {
    const char* label;
    bool offline;
    std::vector<std::string> ids;
    model::ComputePreference pref;
    const char* summary;
    const char* backend;
  } cases[] = {
      {"models off", false, {"corvane"}, model::ComputePreference::kAuto, "未启用模型", "未启用模型"},
      {"no ids", true, {}, model::ComputePreference::kAuto, "未启用模型", "未启用模型"},
      {"baseline only", true, {"corvane"}, model::ComputePreference::kAuto, "基线", "CPU"},
      {"not ready or not installed", true, {"ner-b", "ner-c", "x"}, model::ComputePreference::kAuto, "未启用模型",
       "未启用模型"},
      {"two ready", true, {"ner-a", "corvane"}, model::ComputePreference::kCpuOnly, "模型A 等 2 个模型", "CPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model::AppSettings s = model::default_app_settings();
    s.offline_model_enabled = c.offline;
    s.enabled_model_ids = c.ids;
    s.compute_preference = c.pref;
    RunSummary r = default_run_summary(s, models);
    EXPECT_EQ(r.model_summary, c.summary);
    EXPECT_EQ(r.backend_label, c.backend);
  }
}

}  // namespace
}  // namespace tr::commands
