// The Studio settings document: its indented file form byte for byte, the reading rules for
// damaged or partial files, the file beside the database, and saves that fail.
#include "server/http/routes/studio_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/storage/database.h"
#include "algorithms/framework/listing_json.h"
#include "platform/file.h"
#include "registry_test_util.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::http {
namespace {

using registry::DatabaseHandle;
using registry::testing::TempDir;

std::string compact(const JsonValue& value) {
  std::string out;
  cypher::functions::write_json(out, value);
  return out;
}

JsonValue parsed(std::string_view text) {
  auto result = cypher::functions::parse_json(text);
  EXPECT_TRUE(result.value) << text;
  return result.value ? *result.value : JsonValue{};
}

std::filesystem::path fixture(const std::string& name) {
  const char* root = std::getenv("LUMIVALE_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "tests/server/fixtures/studio" / name;
}

std::unique_ptr<DatabaseHandle> file_handle(const std::filesystem::path& file) {
  return std::make_unique<DatabaseHandle>(core::Database::open(file), false, false);
}

constexpr char kDefault[] = R"({"queries":[],"styles":{"edges":{},"nodes":{}}})";

TEST(studio_settings, IndentedFormMatchesTheFixtureByteForByte) {
  // Escaped quotes, backslashes and controls (short forms and \u00xx), raw "é", empty object and
  // array on their member's line, a non-object element, no final line break.
  const std::string expected = registry::testing::read_file(fixture("escapes.studio.json"));
  ASSERT_FALSE(expected.empty());
  ASSERT_NE(expected.back(), '\n');
  EXPECT_EQ(studio_settings_text(studio_settings_from_text(expected)), expected);
  // The same document built member by member, in another order, renders the same bytes.
  const JsonValue built = parsed(
      R"({"styles":{"nodes":{"P":{"tags":[],"size":3,"program":"circle","color":"#f00"}},)"
      R"("edges":{}},"extra":[true,null,-2,1.5,{}],"queries":[{"query":)"
      R"("RETURN \"a\\b\"\n\u0001\u001F\b\f\r\t","name":"\u00e9 q",)"
      R"("createdAt":"2026-01-02T03:04:05.123+00:00"},"not a query"]})");
  EXPECT_EQ(studio_settings_text(built), expected);

  TempDir dir;
  auto handle = file_handle(dir.path() / "movies.lmvb");
  ASSERT_EQ(write_studio_settings(*handle, built), std::nullopt);
  EXPECT_EQ(registry::testing::read_file(dir.path() / "movies.studio.json"), expected);
  EXPECT_EQ(studio_settings_text(default_studio_settings()),
            "{\n  \"queries\": [],\n  \"styles\": {\n    \"edges\": {},\n    \"nodes\": {}\n  }\n}");
}

TEST(studio_settings, ReadingTable) {
  const std::string default_styles = R"({"edges":{},"nodes":{}})";
  const struct {
    std::optional<std::string> text;
    std::string expected;
  } cases[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"not json", kDefault},
      {"\xff{}", kDefault},
      {"{\"queries\": [\"\xc3\"]}", kDefault},
      {"\"text\"", kDefault},
      {"null", kDefault},
      {"3", kDefault},
      {R"([{"name":"a"},1])", R"({"queries":[{"name":"a"},1],"styles":)" + default_styles + "}"},
      {R"({"x":{"y":1},"queries":5})", R"({"queries":5,"styles":)" + default_styles +
                                           R"(,"x":{"y":1}})"},
      {R"({"styles":null})", R"({"queries":[],"styles":null})"},
      {R"({"styles":{"nodes":{}},"queries":[]})", R"({"queries":[],"styles":{"nodes":{}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(studio_settings_from_text(c.text)), c.expected)
        << (c.text ? *c.text : "(no file)");
  }
}

TEST(studio_settings, FileStemTable) {
  const struct {
    std::string database_file;
    std::optional<std::string> settings_file;
  } cases[] = {
      {"/d/movies.lmvb", "/d/movies.studio.json"},
      {"/d/a.b.lmvb", "/d/a.b.studio.json"},
      {"/d/.hidden", "/d/.hidden.studio.json"},
      {"/d/.hidden.lmvb", "/d/.hidden.studio.json"},
      {"/d/..", "/d/...studio.json"},
      {"/d/plain", "/d/plain.studio.json"},
      {"/d/\xff\xfe.lmvb", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::filesystem::path> got = studio_settings_path(c.database_file);
    if (!c.settings_file) {
      EXPECT_FALSE(got) << c.database_file;
    } else {
      ASSERT_TRUE(got) << c.database_file;
      EXPECT_EQ(got->string(), *c.settings_file);
    }
  }
}

TEST(studio_settings, ReadingNeverWritesAndSavesReplaceTheFile) {
  TempDir dir;
  auto handle = file_handle(dir.path() / "movies.lmvb");
  const auto file = dir.path() / "movies.studio.json";
  EXPECT_EQ(compact(read_studio_settings(*handle)), kDefault);
  EXPECT_FALSE(std::filesystem::exists(file));

  // A damaged file reads as the defaults and stays as it is until the next save.
  { std::ofstream(file, std::ios::binary) << "{\"queries\": ["; }
  EXPECT_EQ(compact(read_studio_settings(*handle)), kDefault);
  EXPECT_EQ(registry::testing::read_file(file), "{\"queries\": [");

  const JsonValue doc = parsed(R"({"keep":1,"queries":[],"styles":7})");
  ASSERT_EQ(write_studio_settings(*handle, doc), std::nullopt);
  EXPECT_EQ(compact(read_studio_settings(*handle)), compact(doc));
  EXPECT_EQ(handle->studio(), "null");  // the file, not the slot, holds it
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(studio_settings, FailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  auto handle = file_handle(dir.path() / "movies.lmvb");
  const auto file = dir.path() / "movies.studio.json";
  const JsonValue old_doc = parsed(R"({"queries":[],"styles":{"old":true}})");
  ASSERT_EQ(write_studio_settings(*handle, old_doc), std::nullopt);
  const std::string old_text = registry::testing::read_file(file);

  for (platform::FileFault failing : {platform::FileFault::kWrite, platform::FileFault::kSync}) {
    platform::set_file_fault_hook(
        [failing](platform::FileFault fault, const std::filesystem::path&) {
          return fault == failing ? EIO : 0;
        });
    std::optional<std::string> failed =
        write_studio_settings(*handle, parsed(R"({"queries":[],"styles":{"new":true}})"));
    platform::set_file_fault_hook({});
    EXPECT_EQ(failed, "Input/output error (os error 5)");
    EXPECT_EQ(registry::testing::read_file(file), old_text);
    EXPECT_EQ(compact(read_studio_settings(*handle)), compact(old_doc));
  }
}

// The listing's order and member order, read from its text (a parsed object forgets its order).
TEST(algorithm_listing, SortedByCategoryTextThenNameBytesWithMembersInByteOrder) {
  const std::string text = algorithms::algorithm_listing_json();
  ASSERT_EQ(text.front(), '[');
  std::vector<std::pair<std::string, std::string>> rows;  // (category, name)
  for (std::size_t at = text.find("{\"category\":\""); at != std::string::npos;
       at = text.find("{\"category\":\"", at + 1)) {
    const std::size_t start = at + 13;
    const std::string category = text.substr(start, text.find('"', start) - start);
    const std::size_t name_at = text.find("\"modes\":", at);
    const std::size_t name_start = text.find("\"name\":\"", name_at) + 8;
    rows.emplace_back(category, text.substr(name_start, text.find('"', name_start) - name_start));
  }
  ASSERT_EQ(rows.size(), 45u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(rows.front().second, "articleRank");
  EXPECT_EQ(rows.back().second, "nodeSimilarity");
  const auto at = [&](const std::string& name) {
    return std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.second == name; });
  };
  EXPECT_LT(at("aStar"), at("allShortestPaths"));
  // Every parameter object runs "advanced" … "type"; closeness keeps catalogue order.
  EXPECT_NE(text.find(R"({"advanced":false,"default":false,"description":)"), std::string::npos);
  const JsonValue doc = parsed(text);
  for (const JsonValue& entry : std::get<cypher::functions::JsonArray>(doc.data)) {
    const auto& object = std::get<cypher::functions::JsonObject>(entry.data);
    EXPECT_EQ(object.size(), 12u);
  }
}

}  // namespace
}  // namespace lumivale::server::http
