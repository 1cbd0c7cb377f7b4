// Registry lookups: names and aliases as exact bytes, one alias step, listing order, and handles
// that outlive their registration.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "registry_test_util.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

using testing::TempDir;

std::shared_ptr<core::SharedGraph> empty_graph() {
  return std::make_shared<core::SharedGraph>(core::GraphStore());
}

HandlePtr memory_handle() { return std::make_shared<DatabaseHandle>(empty_graph(), false); }

std::shared_ptr<DatabaseRegistry> registry_of(std::vector<std::string> names, AliasMap aliases) {
  DatabaseMap databases;
  for (const std::string& name : names) databases.emplace(name, memory_handle());
  return std::make_shared<DatabaseRegistry>(names.front(), std::nullopt, std::nullopt,
                                            std::move(databases), std::move(aliases));
}

TEST(registry_lookup, NamesAndAliasesResolveAsExactBytesOneStep) {
  // Aliases from a file are taken as they stand: one shadows a database, one dangles, one
  // points at another alias.
  auto registry = registry_of(
      {"movies", "shop", "main"},
      {{"films", "movies"}, {"shop", "main"}, {"ghost", "nowhere"}, {"chain", "films"}});
  EXPECT_EQ(registry->get("movies"), registry->get("films"));
  EXPECT_NE(registry->get("movies"), nullptr);
  EXPECT_EQ(registry->get("Movies"), nullptr);
  EXPECT_EQ(registry->get("movies "), nullptr);
  EXPECT_EQ(registry->get("shop"), registry->get("main"));  // the alias wins over the name
  EXPECT_EQ(registry->get("ghost"), nullptr);
  EXPECT_EQ(registry->get("chain"), nullptr);  // an alias of an alias is not followed
  EXPECT_EQ(registry->resolve_alias("chain"), "films");
  EXPECT_EQ(registry->resolve_alias("unknown"), "unknown");
  EXPECT_EQ(registry->default_database(), registry->get("movies"));
}

TEST(registry_lookup, ListingIsByNameWithAliasesAndFlags) {
  auto registry = registry_of({"b", "a", "B"}, {{"x", "a"}, {"y", "a"}});
  const auto list = registry->list_databases();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "B");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[2].name, "b");
  EXPECT_TRUE(list[2].is_default);
  EXPECT_FALSE(list[0].is_default || list[1].is_default);
  auto aliases = list[1].aliases;
  std::sort(aliases.begin(), aliases.end());
  EXPECT_EQ(aliases, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(list[0].aliases.empty());
}

TEST(registry_lookup, InMemoryRegistryHasNoDataDirectoryAndStartsModified) {
  auto registry = DatabaseRegistry::in_memory("lumivale", empty_graph());
  EXPECT_FALSE(registry->data_dir());
  auto handle = registry->default_database();
  EXPECT_TRUE(handle->modified());
  EXPECT_FALSE(handle->path());
  registry->save_all();  // nothing to write to
  EXPECT_TRUE(handle->modified());
}

TEST(registry_lookup, FileRegistryTakesTheFilesDirectory) {
  TempDir dir;
  const auto path = dir.path() / "data" / "graph.lmvb";
  std::filesystem::create_directories(path.parent_path());
  auto registry = DatabaseRegistry::with_file("lumivale", core::open_database_file(path, false));
  EXPECT_EQ(registry->data_dir(), path.parent_path());
  EXPECT_TRUE(registry->default_database()->modified());
  EXPECT_FALSE(std::filesystem::exists(path));
  registry->save_all();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(registry->default_database()->modified());
}

TEST(registry_lookup, BareFileNameMeansTheWorkingDirectory) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    auto registry =
        DatabaseRegistry::with_file("lumivale", core::open_database_file("graph.lmvb", false));
    EXPECT_EQ(registry->data_dir(), std::filesystem::path());
    registry->create_database("other");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "other.lmvb"));
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace lumivale::server::registry
