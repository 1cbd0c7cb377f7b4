#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/settings/settings.h"

namespace lumivale::cypher::settings {
namespace {

// The registry is process-wide and never shrinks: each test uses names of its own and looks only
// at them and at the two built-in entries.
std::vector<SettingRecord> listed_with_prefix(std::string_view prefix) {
  std::vector<SettingRecord> out;
  for (auto& s : all_settings()) {
    if (s.name.starts_with(prefix) || s.name.starts_with("internal.")) out.push_back(s);
  }
  return out;
}

std::vector<std::string> names(const std::vector<SettingRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.name);
  return out;
}

TEST(SettingsRegistry, BuiltInEntriesWithExactTexts) {
  auto listed = listed_with_prefix("internal.");
  ASSERT_EQ(names(listed),
            (std::vector<std::string>{"internal.cypher.dialect", "internal.engine.version"}));
  EXPECT_EQ(listed[0].value, "opencypher+cypher25");
  EXPECT_EQ(listed[0].default_value, "opencypher+cypher25");
  EXPECT_EQ(listed[0].description,
            "Query dialects accepted by this engine (openCypher with Cypher 25 extensions; ISO "
            "GQL via the GQL endpoint).");
  EXPECT_EQ(listed[1].value, "0.8.2");
  EXPECT_EQ(listed[1].description, "Lumivale engine version.");
  for (const auto& s : all_settings()) EXPECT_FALSE(s.is_dynamic) << s.name;
}

TEST(SettingsRegistry, SecondRegistrationReplacesInPlace) {
  register_setting("tw.b", "1", "d1", "first");
  register_setting("tw.a", "2", "d2", "other");
  register_setting("tw.b", "3", "d3", "second");
  auto listed = listed_with_prefix("tw.");
  ASSERT_EQ(names(listed), (std::vector<std::string>{"internal.cypher.dialect",
                                                     "internal.engine.version", "tw.a", "tw.b"}));
  EXPECT_EQ(listed[3].value, "3");
  EXPECT_EQ(listed[3].default_value, "d3");
  EXPECT_EQ(listed[3].description, "second");
}

TEST(SettingsRegistry, RegisteredBuiltInNameReplacesTheBuiltInRow) {
  const SettingRecord built_in = listed_with_prefix("internal.").at(1);
  register_setting("internal.engine.version", "9.9", "9.9", "mine");
  auto listed = listed_with_prefix("internal.");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, "internal.engine.version");
  EXPECT_EQ(listed[1].value, "9.9");
  EXPECT_EQ(listed[1].description, "mine");
  EXPECT_EQ(listed[0].value, "opencypher+cypher25");
  // The registry is the process's: the row goes back to what the tests after this one expect.
  register_setting(built_in.name, built_in.value, built_in.default_value, built_in.description);
}

TEST(SettingsRegistry, SortedByNameBytes) {
  for (const char* name : {"ord.ab", "ord.a", "ord.B", "ord.a.b", "ord.Z", "ord.b"}) {
    register_setting(name, "", "", "");
  }
  std::vector<std::string> got;
  for (auto& s : all_settings()) {
    if (s.name.starts_with("ord.")) got.push_back(s.name);
  }
  // Upper case before lower case; a name before every longer name it begins.
  EXPECT_EQ(got,
            (std::vector<std::string>{"ord.B", "ord.Z", "ord.a", "ord.a.b", "ord.ab", "ord.b"}));
}

}  // namespace
}  // namespace lumivale::cypher::settings
