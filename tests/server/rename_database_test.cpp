// Renaming an open database: the refusals with their messages and nothing changed, and a rename
// that moves the file, its lock, its redo log and its Studio document while requests go on, so
// that commits before and after it survive a restart under the new name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "platform/file.h"
#include "registry_test_util.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

namespace fs = std::filesystem;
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

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void add_node(DatabaseHandle& handle, std::int64_t mark) {
  core::WriteTx tx = handle.graph().begin_write();
  tx.create_node({"N"}, {{"mark", core::PropertyValue(mark)}});
  tx.commit();
  handle.set_modified();
}

// The marks a fresh open of `path` finds: what a restart would serve.
std::set<std::int64_t> marks_on_disk(const fs::path& path) {
  auto loaded = core::Database::take_loaded_graph(core::Database::open(path, true));
  std::set<std::int64_t> out;
  for (std::uint64_t id : loaded.graph.all_node_ids()) {
    if (auto v = loaded.graph.node_property(id, "mark")) out.insert(v->as_int());
  }
  return out;
}

class RenameDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every commit durable at once, as the server runs: the redo log has to move too.
    ::setenv("LUMIVALE_DURABILITY", "wal", 1);
    registry_ = open_databases(dir_.path(), "main", std::nullopt).registry;
    registry_->save_all();
  }
  void TearDown() override {
    registry_.reset();
    platform::set_file_fault_hook({});
    ::unsetenv("LUMIVALE_DURABILITY");
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  std::shared_ptr<DatabaseRegistry> registry_;
};

TEST_F(RenameDatabase, RefusalsChangeNothing) {
  auto sales = registry_->create_database("sales");
  add_node(*sales, 1);
  registry_->create_database("busy");
  registry_->create_database("aliased");
  registry_->create_alias("al", "aliased");
  testing::write_database(at("taken.lmvb"), 1);
  {
    std::ofstream studio(at("styled.studio.json"));
    studio << "{}";
  }
  const std::set<std::string> files = entries(dir_.path());
  struct Case {
    std::string name, to, message;
  };
  const Case cases[] = {
      {"sales", "", "invalid database name '': must not be empty"},
      {"sales", ".hidden2",
       "invalid database name '.hidden2': must contain only alphanumeric characters and "
       "underscores"},
      {"main", "other", "cannot rename the default database 'main'"},
      {"aliased", "other", "cannot rename database 'aliased': referenced by alias(es): al"},
      {"sales", "al", "'al' is already an alias"},
      {"sales", "busy", "database 'busy' already exists"},
      {"nope", "other", "database 'nope' does not exist"},
      {"sales", "taken", "database file '" + at("taken.lmvb").string() + "' already exists"},
      {"sales", "styled",
       "database file '" + at("styled.studio.json").string() + "' already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.to);
    EXPECT_EQ(refusal([&] { registry_->rename_database(c.name, c.to); }), c.message);
    EXPECT_EQ(registry_->get("sales"), sales);
    EXPECT_EQ(entries(dir_.path()), files);
  }
  // Still served and durable under its name.
  add_node(*sales, 2);
  EXPECT_EQ(sales->path(), at("sales.lmvb"));
}

TEST_F(RenameDatabase, MovesFileLockLogAndStudioWhileHoldersGoOn) {
  LogCapture log;
  auto sales = registry_->create_database("sales");
  add_node(*sales, 1);  // in the redo log only: no save since
  sales->set_studio("{\"queries\":[]}");
  {
    std::ofstream studio(at("sales.studio.json"));
    studio << "{\"queries\":[]}";
  }
  registry_->rename_database("sales", "shop");

  EXPECT_EQ(registry_->get("sales"), nullptr);
  auto shop = registry_->get("shop");
  ASSERT_EQ(shop, sales) << "the open database keeps serving under the new name";
  EXPECT_TRUE(shop->modified());
  EXPECT_EQ(shop->path(), at("shop.lmvb"));
  EXPECT_EQ(shop->studio_path(), at("shop.studio.json"));
  EXPECT_EQ(read_file(at("shop.studio.json")), "{\"queries\":[]}");
  for (const std::string& name : entries(dir_.path())) {
    EXPECT_FALSE(name.starts_with("sales")) << name << " was left under the old name";
  }
  EXPECT_TRUE(fs::exists(at("shop.lmvb.lock")));
  EXPECT_TRUE(
      log.has("info renamed " + at("sales.lmvb").string() + " -> " + at("shop.lmvb").string()));
  EXPECT_TRUE(log.has("info renamed database 'sales' -> 'shop'"));

  // A request that took the database before the rename writes on; the commit is durable under
  // the new name without any save.
  add_node(*sales, 2);
  // Then the process dies: nothing is saved on the way out.
  registry_.reset();
  shop.reset();
  sales->retire();
  sales.reset();
  EXPECT_EQ(marks_on_disk(at("shop.lmvb")), (std::set<std::int64_t>{1, 2}));
  EXPECT_FALSE(fs::exists(at("sales.lmvb")));

  // The data directory serves it under the new name after a restart.
  auto reopened = open_databases(dir_.path(), "main", std::nullopt).registry;
  ASSERT_NE(reopened->get("shop"), nullptr);
  EXPECT_EQ(reopened->get("shop")->node_count(), 2u);
}

TEST_F(RenameDatabase, AFailedMoveLeavesTheDatabaseWholeUnderItsName) {
  auto sales = registry_->create_database("sales");
  add_node(*sales, 1);
  // The new name's redo log cannot be created.
  platform::set_file_fault_hook([&](platform::FileFault fault, const fs::path& path) {
    return fault == platform::FileFault::kCreate && path.filename().string().starts_with("shop")
               ? ENOSPC
               : 0;
  });
  const std::string message = refusal([&] { registry_->rename_database("sales", "shop"); });
  EXPECT_TRUE(message.starts_with("failed to rename file: ")) << message;
  platform::set_file_fault_hook({});
  EXPECT_EQ(registry_->get("sales"), sales);
  EXPECT_EQ(registry_->get("shop"), nullptr);
  EXPECT_EQ(sales->path(), at("sales.lmvb"));
  for (const std::string& name : entries(dir_.path())) {
    EXPECT_FALSE(name.starts_with("shop")) << name;
  }
  // Commits after the failure are durable under the old name.
  add_node(*sales, 2);
  registry_.reset();
  sales->retire();  // a crash: nothing saved on the way out
  sales.reset();
  EXPECT_EQ(marks_on_disk(at("sales.lmvb")), (std::set<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace lumivale::server::registry
