// Aliases and their file: the operations with their exact messages, the file's bytes, the
// lenient reader, and a failed write that leaves the old file and the old map.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "registry_test_util.h"
#include "server/registry/aliases.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const RegistryError& e) {
    return e.what();
  }
  return "(no error)";
}

class registry_aliases : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = DatabaseRegistry::with_file(
        "main", core::open_database_file(dir_.path() / "main.lmvb", false));
    registry_->create_database("shop");
  }
  std::filesystem::path file() const { return dir_.path() / "aliases.json"; }

  TempDir dir_;
  std::shared_ptr<DatabaseRegistry> registry_;
};

TEST_F(registry_aliases, FileHoldsTheSortedMembersByteForByte) {
  registry_->create_alias("b", "shop");
  registry_->create_alias("a", "main");
  EXPECT_EQ(read_file(file()), "{\n  \"a\": \"main\",\n  \"b\": \"shop\"\n}");
  EXPECT_EQ(registry_->get("a"), registry_->get("main"));
  EXPECT_EQ(registry_->list_aliases(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "main"}, {"b", "shop"}}));
  EXPECT_EQ(registry_->aliases_of("main"), std::vector<std::string>{"a"});
  // Dropping the last alias deletes the file.
  registry_->drop_alias("a");
  registry_->drop_alias("b");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(registry_aliases, OperationsRefuseWithExactMessagesAndChangeNothing) {
  registry_->create_alias("a", "main");
  const std::string before = read_file(file());
  struct Case {
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {[&] { registry_->create_alias("a", "shop"); }, "alias 'a' already exists"},
      {[&] { registry_->create_alias("main", "shop"); }, "'main' is already a database name"},
      {[&] { registry_->create_alias("x", "x"); }, "target database 'x' does not exist"},
      {[&] { registry_->create_alias("x", "a"); }, "target database 'a' does not exist"},
      {[&] { registry_->alter_alias("nope", "main"); }, "alias 'nope' does not exist"},
      {[&] { registry_->alter_alias("a", "nowhere"); }, "target database 'nowhere' does not exist"},
      {[&] { registry_->drop_alias("nope"); }, "alias 'nope' does not exist"},
      {[&] { registry_->create_alias("A", "Shop"); }, "target database 'Shop' does not exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action), c.message);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(registry_->list_aliases().size(), 1u);
}

TEST_F(registry_aliases, AlterToTheSameTargetRewritesAndLogs) {
  registry_->create_alias("a", "main");
  std::filesystem::remove(file());
  LogCapture log;
  registry_->alter_alias("a", "main");
  EXPECT_TRUE(log.has("info altered alias 'a' -> 'main'"));
  EXPECT_EQ(read_file(file()), "{\n  \"a\": \"main\"\n}");
}

TEST_F(registry_aliases, EscapesRoundTrip) {
  const std::string alias =
      std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "\xC3\xA9\xF0\x9F\x98\x80";
  registry_->create_alias(alias, "shop");
  EXPECT_EQ(read_file(file()),
            "{\n  \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\": "
            "\"shop\"\n}");
  EXPECT_EQ(load_aliases(dir_.path()).at(alias), "shop");
}

TEST_F(registry_aliases, FailedWriteKeepsTheOldFileAndTheOldMap) {
  registry_->create_alias("a", "main");
  const std::string before = read_file(file());
  registry_->fail_alias_writes_for_testing("disk full");
  EXPECT_EQ(refusal([&] { registry_->create_alias("b", "shop"); }),
            "failed to persist aliases: disk full");
  EXPECT_EQ(refusal([&] { registry_->alter_alias("a", "shop"); }),
            "failed to persist aliases: disk full");
  EXPECT_EQ(refusal([&] { registry_->drop_alias("a"); }), "failed to persist aliases: disk full");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(registry_->list_aliases(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "main"}}));
  // A real failure: the file's place is taken by a directory.
  registry_->fail_alias_writes_for_testing(std::nullopt);
  registry_->drop_alias("a");
  std::filesystem::create_directories(file() / "blocker");
  EXPECT_NE(
      refusal([&] { registry_->create_alias("b", "shop"); }).find("failed to persist aliases: "),
      std::string::npos);
  EXPECT_TRUE(registry_->list_aliases().empty());
}

TEST(registry_aliases_file, ReaderKeepsLastDuplicateAndRejectsOthersWhole) {
  EXPECT_EQ(parse_alias_file(" {\"b\" : \"y\",\n\"a\":\"x\", \"a\": \"z\"}\n"),
            (AliasMap{{"a", "z"}, {"b", "y"}}));
  EXPECT_TRUE(parse_alias_file("{}").empty());
  EXPECT_EQ(parse_alias_file("{\"\\u00e9\\ud83d\\ude00\":\"t\"}").begin()->first,
            "\xC3\xA9\xF0\x9F\x98\x80");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case bad[] = {
      {"{\"a\": 1}", "invalid type: expected a string at line 1 column 7"},
      {"[\"a\"]", "invalid type: expected an object of alias names at line 1 column 1"},
      {"{\"a\": \"x\"} x", "trailing characters at line 1 column 12"},
      {"{\n  \"a\": \"x\",\n}", "key must be a string at line 3 column 1"},
      {"{\"a\" \"x\"}", "expected `:` at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\": \"x\"", "EOF while parsing an object at line 1 column 10"},
      {"{\"a\": \"x\\q\"}", "invalid escape at line 1 column 10"},
  };
  for (const Case& c : bad) {
    try {
      parse_alias_file(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(registry_aliases_file, StartUpLoadsUncheckedOrNothingWithAWarning) {
  TempDir dir;
  std::ofstream(dir.path() / "aliases.json")
      << "{\"z\": \"gone\", \"b\": \"x\", \"z\": \"lumivale\"}";
  {
    LogCapture log;
    auto opened = open_databases(dir.path(), "lumivale", std::nullopt);
    EXPECT_EQ(opened.registry->get("z"), opened.registry->default_database());
    EXPECT_EQ(opened.registry->get("b"), nullptr);  // dangling, kept
    EXPECT_EQ(opened.registry->list_aliases().size(), 2u);
    EXPECT_TRUE(log.has("info loaded 2 alias(es) from aliases.json"));
  }
  const std::string damaged = "{\"a\": \"lumivale\",";
  std::ofstream(dir.path() / "aliases.json", std::ios::trunc) << damaged;
  {
    LogCapture log;
    auto opened = open_databases(dir.path(), "lumivale", std::nullopt);
    EXPECT_TRUE(opened.registry->list_aliases().empty());
    EXPECT_TRUE(
        log.has("info warning: failed to parse aliases.json: EOF while parsing an object "
                "at line 1 column 18"))
        << log.text();
    // The damaged file stays until the next successful change.
    EXPECT_EQ(read_file(dir.path() / "aliases.json"), damaged);
    opened.registry->create_alias("m", "lumivale");
    EXPECT_EQ(read_file(dir.path() / "aliases.json"), "{\n  \"m\": \"lumivale\"\n}");
  }
}

TEST(registry_aliases_file, NameRule) {
  EXPECT_FALSE(has_invalid_name_char(""));
  EXPECT_FALSE(has_invalid_name_char("sales_EU_2"));
  EXPECT_TRUE(has_invalid_name_char("sales-eu"));
  EXPECT_TRUE(has_invalid_name_char("caf\xC3\xA9"));
  EXPECT_TRUE(has_invalid_name_char("a b"));
}

TEST(registry_aliases_file, RegistryWithoutDataDirectoryWritesNoFile) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto registry =
      DatabaseRegistry::in_memory("main", std::make_shared<core::SharedGraph>(core::GraphStore()));
  registry->create_alias("a", "main");
  EXPECT_EQ(registry->get("a"), registry->default_database());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace lumivale::server::registry
