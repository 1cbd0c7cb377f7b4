// Creating, loading, dropping, unloading and saving databases: each operation's refusals with
// their exact messages, what reaches the disk, and what a failed save leaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "registry_test_util.h"
#include "server/registry/background.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_database;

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

void add_node(DatabaseHandle& handle) {
  core::WriteTx tx = handle.graph().begin_write();
  tx.create_node({"N"}, {});
  tx.commit();
  handle.set_modified();
}

class ScopedDurability {
 public:
  explicit ScopedDurability(const char* mode) { ::setenv("LUMIVALE_DURABILITY", mode, 1); }
  ~ScopedDurability() { ::unsetenv("LUMIVALE_DURABILITY"); }
};

class registry_ops : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = open_databases(dir_.path(), "main", std::nullopt).registry;
    registry_->save_all();  // the new default database's file
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  std::shared_ptr<DatabaseRegistry> registry_;
};

TEST_F(registry_ops, CreateWritesTheFileAtOnceAndRefusesWithoutChanging) {
  LogCapture log;
  auto shop = registry_->create_database("shop");
  EXPECT_TRUE(fs::exists(at("shop.lmvb")));
  EXPECT_EQ(registry_->get("shop"), shop);
  EXPECT_FALSE(shop->read_only() || shop->modified());
  EXPECT_TRUE(log.has("info persisted new database 'shop' to " + at("shop.lmvb").string()));
  EXPECT_TRUE(log.has("info created database 'shop'"));
  registry_->create_alias("al", "shop");
  write_database(at("orphan.lmvb"), 3);
  const std::string orphan = read_file(at("orphan.lmvb"));
  struct Case {
    std::string name;
    std::string message;
  };
  constexpr std::string_view kRule = ": must contain only alphanumeric characters and underscores";
  const Case cases[] = {
      {"shop", "database 'shop' already exists"},
      {"main", "database 'main' already exists"},
      {"al", "'al' is already an alias"},
      {"a/b", "invalid database name 'a/b'" + std::string(kRule)},
      {"a\\b", "invalid database name 'a\\b'" + std::string(kRule)},
      {"c:", "invalid database name 'c:'" + std::string(kRule)},
      // No hidden, dotted or oddly named file, and no line feed for the log.
      {"", "invalid database name '': must not be empty"},
      {".hidden2", "invalid database name '.hidden2'" + std::string(kRule)},
      {"bad name2!", "invalid database name 'bad name2!'" + std::string(kRule)},
      {"x.y", "invalid database name 'x.y'" + std::string(kRule)},
      {"a\nb", "invalid database name 'a\\nb'" + std::string(kRule)},
      {"orphan", "database file '" + at("orphan.lmvb").string() + "' already exists"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { registry_->create_database(c.name); }), c.message);
  }
  EXPECT_EQ(read_file(at("orphan.lmvb")), orphan);
  EXPECT_EQ(registry_->list_databases().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(at(".lmvb")));
  EXPECT_FALSE(std::filesystem::exists(at(".hidden2.lmvb")));
  EXPECT_FALSE(std::filesystem::exists(at("x.y.lmvb")));
  // A case variant is another database.
  registry_->create_database("Shop");
  EXPECT_NE(registry_->get("Shop"), shop);
}

TEST_F(registry_ops, CreateWithoutDataDirectoryStaysInMemory) {
  auto registry =
      DatabaseRegistry::in_memory("main", std::make_shared<core::SharedGraph>(core::GraphStore()));
  LogCapture log;
  auto handle = registry->create_database("tmp");
  EXPECT_FALSE(handle->path());
  EXPECT_EQ(log.text(), "info created database 'tmp'\n");
  EXPECT_EQ(refusal([&] { registry->load_database("x", "x.lmvb"); }),
            "no data directory configured");
}

TEST_F(registry_ops, LoadChecksThePathThenNamesThenOpensReadOnly) {
  write_database(at("data.lmvb"), 5);
  fs::create_directories(at("sub"));
  write_database(at("sub/inner.lmvb"), 2);
  TempDir outside;
  write_database(outside.path() / "far.lmvb", 1);
  fs::create_symlink(outside.path(), at("link"));
  registry_->create_alias("al", "main");
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"x", "/etc/passwd", "absolute paths are not allowed"},
      {"x", "sub/../data.lmvb", "path traversal ('..') is not allowed"},
      {"x", "..", "path traversal ('..') is not allowed"},
      {"x", "missing.lmvb", "cannot resolve file 'missing.lmvb': No such file or directory"},
      {"x", "link/far.lmvb", "file path escapes data directory"},
      {"al", "data.lmvb", "'al' is already an alias"},
      {"main", "data.lmvb", "database 'main' already exists"},
      // The default database's own file is locked while it is served.
      {"again", "main.lmvb",
       "failed to open 'main.lmvb': database is locked: " + at("main.lmvb").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { registry_->load_database(c.name, c.file); }), c.message) << c.file;
  }
  EXPECT_EQ(registry_->list_databases().size(), 1u);

  const std::string before = read_file(at("data.lmvb"));
  LogCapture log;
  auto data = registry_->load_database("data", "data.lmvb");
  EXPECT_TRUE(data->read_only());
  EXPECT_EQ(data->path(), at("data.lmvb"));
  EXPECT_EQ(data->node_count(), 5u);
  EXPECT_TRUE(log.has("info loading database 'data' from " + at("data.lmvb").string()));
  EXPECT_TRUE(log.has("info loaded database 'data': 5 nodes, 0 edges (read-only)"));
  EXPECT_TRUE(registry_->list_databases()[0].read_only);
  EXPECT_EQ(registry_->load_database("inner", "sub/inner.lmvb")->node_count(), 2u);
  // The same file under a second name is refused while the first holds it.
  EXPECT_EQ(refusal([&] { registry_->load_database("twice", "data.lmvb"); }),
            "failed to open 'data.lmvb': database is locked: " + at("data.lmvb").string());
  // Neither save nor unload writes a read-only database's file.
  data->set_modified();
  registry_->save_all();
  registry_->unload_database("data", "main");
  EXPECT_EQ(read_file(at("data.lmvb")), before);
}

TEST_F(registry_ops, LoadRefusesAFileTooLargeForTheMemoryLimit) {
  write_database(at("big.lmvb"), 50);
  core::set_working_set_reader_for_testing(
      [] { return std::optional<std::uint64_t>(600ull << 20); });
  core::set_memory_limit(1ull << 30);
  EXPECT_NO_THROW(registry_->load_database("big", "big.lmvb"));
  // 600 MiB in use, a limit of 1 GiB and a 400 MiB file: refused before the file is read.
  std::ofstream(at("big2.lmvb")).close();
  fs::resize_file(at("big2.lmvb"), 400ull << 20);
  const std::string message = refusal([&] { registry_->load_database("big2", "big2.lmvb"); });
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);
  EXPECT_EQ(message,
            "failed to open 'big2.lmvb': opening it needs an estimated 500.0 MB (from its 400.0 MB "
            "file) on top of the 600.0 MB in use, above the memory limit of 1.00 GB; raise "
            "--memory-limit (memory_limit) to open it");
  EXPECT_FALSE(fs::exists(at("big2.lmvb.lock")));
}

TEST_F(registry_ops, LoadInMemoryIsWritableWithoutFileAndReleasesTheLock) {
  write_database(at("upload.lmvb"), 4);
  LogCapture log;
  auto handle = registry_->load_database_in_memory("up", at("upload.lmvb"));
  EXPECT_FALSE(handle->path());
  EXPECT_FALSE(handle->read_only());
  EXPECT_EQ(handle->node_count(), 4u);
  EXPECT_FALSE(fs::exists(at("upload.lmvb.lock")));
  EXPECT_TRUE(log.has("info loaded database 'up': 4 nodes, 0 edges (in-memory)"));
  EXPECT_EQ(refusal([&] { registry_->load_database_in_memory("up", at("upload.lmvb")); }),
            "database 'up' already exists");
  fs::remove(at("upload.lmvb"));
  add_node(*handle);
  registry_->save_all();
  EXPECT_FALSE(fs::exists(at("upload.lmvb")));
}

TEST_F(registry_ops, DropRefusesWithExactMessages) {
  EXPECT_EQ(refusal([&] { registry_->drop_database("main", "main"); }),
            "cannot drop the currently active database 'main'");
  EXPECT_EQ(refusal([&] { registry_->drop_database("other", "main"); }),
            "cannot drop the last remaining database");
  EXPECT_EQ(refusal([&] { registry_->drop_database("main", "x"); }),
            "cannot drop the default database 'main'");
  registry_->create_database("shop");
  EXPECT_EQ(refusal([&] { registry_->drop_database("nope", "main"); }),
            "database 'nope' does not exist");
  registry_->create_alias("zz", "shop");
  registry_->create_alias("aa", "shop");
  EXPECT_EQ(refusal([&] { registry_->drop_database("shop", "main"); }),
            "cannot drop database 'shop': referenced by alias(es): aa, zz");
  EXPECT_TRUE(fs::exists(at("shop.lmvb")));
}

TEST_F(registry_ops, DropRemovesEverythingAndAHeldHandleGoesOnInMemory) {
  ScopedDurability wal("wal");
  auto shop = registry_->create_database("shop");
  add_node(*shop);
  std::ofstream(at("shop.studio.json")) << "{}";
  std::ofstream(core::page_journal_path(at("shop.lmvb"))) << "stale";
  ASSERT_GT(entries(dir_.path()).size(), 4u);  // file, lock, segment(s), studio, journal, main
  LogCapture log;
  registry_->drop_database("shop", "main");
  EXPECT_TRUE(log.has("info removed database file " + at("shop.lmvb").string()));
  EXPECT_TRUE(log.has("info dropped database 'shop'"));
  EXPECT_EQ(registry_->get("shop"), nullptr);
  // The request still holding the handle commits in memory only.
  add_node(*shop);
  EXPECT_EQ(shop->node_count(), 2u);
  EXPECT_EQ(entries(dir_.path()),
            (std::set<std::string>{"main.lmvb", "main.lmvb.lock", "shop.lmvb.lock"}))
      << "main's own redo log may be there too";
  shop.reset();
  EXPECT_FALSE(fs::exists(at("shop.lmvb.lock")));
  EXPECT_FALSE(fs::exists(at("shop.lmvb")));
  // A new database of the name starts empty.
  EXPECT_EQ(registry_->create_database("shop")->node_count(), 0u);
}

TEST_F(registry_ops, DropOfAMissingFileStillRemovesTheStudioDocument) {
  registry_->create_database("shop");
  fs::remove(at("shop.lmvb"));
  std::ofstream(at("shop.studio.json")) << "{}";
  LogCapture log;
  registry_->drop_database("shop", "main");
  EXPECT_FALSE(fs::exists(at("shop.studio.json")));
  EXPECT_EQ(log.text().find("removed database file"), std::string::npos);
}

TEST_F(registry_ops, UnloadWritesFirstAndRefusesWithExactMessages) {
  EXPECT_EQ(refusal([&] { registry_->unload_database("other", "main"); }),
            "cannot unload the last remaining database");
  auto shop = registry_->create_database("shop");
  struct Case {
    std::string name;
    std::string current;
    std::string message;
  };
  registry_->create_alias("s", "shop");
  const Case cases[] = {
      {"shop", "shop", "cannot unload the currently active database 'shop'"},
      {"main", "shop", "cannot unload the default database 'main'"},
      {"shop", "main", "cannot unload database 'shop': referenced by alias(es): s"},
      {"nope", "main", "database 'nope' does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { registry_->unload_database(c.name, c.current); }), c.message);
  }
  registry_->drop_alias("s");
  // A failed write keeps it registered and usable.
  add_node(*shop);
  const_cast<core::PageFile*>(shop->database()->page_file())
      ->set_flush_hook([](core::FlushPoint p, std::size_t) {
        if (p == core::FlushPoint::kJournalWritten) throw std::runtime_error("injected failure");
      });
  EXPECT_EQ(refusal([&] { registry_->unload_database("shop", "main"); }),
            "failed to persist before unload: injected failure");
  EXPECT_EQ(registry_->get("shop"), shop);
  // Unloaded: written, then gone from the registry, its file left for a later load.
  LogCapture log;
  registry_->unload_database("shop", "main");
  EXPECT_TRUE(log.has("info persisted database 'shop' to " + at("shop.lmvb").string()));
  EXPECT_TRUE(log.has("info unloaded database 'shop'"));
  EXPECT_EQ(registry_->get("shop"), nullptr);
  shop.reset();
  EXPECT_EQ(registry_->load_database("shop", "shop.lmvb")->node_count(), 1u);
}

TEST_F(registry_ops, SaveAllStopsAtTheFirstFailureKeepingTheRestModified) {
  auto a = registry_->create_database("a");
  auto b = registry_->create_database("b");
  auto c = registry_->create_database("c");
  for (auto* h : {a.get(), b.get(), c.get()}) add_node(*h);
  const_cast<core::PageFile*>(b->database()->page_file())
      ->set_flush_hook([](core::FlushPoint p, std::size_t) {
        if (p == core::FlushPoint::kJournalWritten) throw std::runtime_error("injected failure");
      });
  try {
    registry_->save_all();
    ADD_FAILURE() << "save_all succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "injected failure");
  }
  EXPECT_FALSE(a->modified());
  EXPECT_TRUE(b->modified());
  EXPECT_TRUE(c->modified());
  // The next pass writes what is left (b falls back to a whole write).
  LogCapture log;
  registry_->save_all();
  EXPECT_FALSE(b->modified() || c->modified());
  EXPECT_TRUE(log.has("info saving database 'c' to " + at("c.lmvb").string()));
  EXPECT_TRUE(log.has("info saved database 'c': 1 nodes, 0 edges"));
  EXPECT_EQ(log.text().find("'a'"), std::string::npos);
}

TEST(registry_ops_catalogue, DefaultDatabaseKeepsItsCatalogueUnlessBytesAreGiven) {
  TempDir dir;
  const fs::path main = dir.path() / "main.lmvb";
  write_database(main, 1, {1, 2, 3});
  auto stored = [&] {
    return core::Database::take_loaded_graph(core::Database::open(main)).user_catalog;
  };
  {
    auto opened = open_databases(dir.path(), "main", std::nullopt);
    EXPECT_EQ(opened.user_catalog, (std::vector<std::uint8_t>{1, 2, 3}));
    auto registry = opened.registry;
    add_node(*registry->default_database());
    registry->save_all();
    // Other databases never carry the catalogue.
    auto other = registry->create_database("other");
    add_node(*other);
    registry->save_all(std::vector<std::uint8_t>{9});
  }
  EXPECT_EQ(stored(), (std::vector<std::uint8_t>{1, 2, 3}));  // no modification: nothing written
  {
    auto registry = open_databases(dir.path(), "main", std::nullopt).registry;
    add_node(*registry->default_database());
    registry->save_all(std::vector<std::uint8_t>{9});
  }
  EXPECT_EQ(stored(), (std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(core::Database::take_loaded_graph(core::Database::open(dir.path() / "other.lmvb"))
                  .user_catalog.empty());
  {
    auto registry = open_databases(dir.path(), "main", std::nullopt).registry;
    add_node(*registry->default_database());
    registry->save_all(std::vector<std::uint8_t>{});
  }
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace lumivale::server::registry

namespace lumivale::server::registry {
namespace {

struct RecordedTasks : TaskReport {
  std::vector<std::string> events;
  void complete(std::uint64_t id, std::string_view json) override {
    events.push_back("complete " + std::to_string(id) + " " + std::string(json));
  }
  void fail(std::uint64_t id, std::string_view message) override {
    events.push_back("fail " + std::to_string(id) + " " + std::string(message));
  }
};

TEST_F(registry_ops, BackgroundBodiesReportAndCleanUp) {
  registry_->create_database("shop");
  auto tasks = std::make_shared<RecordedTasks>();
  auto permit = std::make_shared<int>(0);
  std::weak_ptr<int> permit_seen = permit;
  run_background_unload(registry_, "shop", "main", 7, tasks, std::move(permit));
  run_background_unload(registry_, "shop", "main", 8, tasks, nullptr);
  EXPECT_EQ(tasks->events, (std::vector<std::string>{"complete 7 {\"ok\":true}",
                                                     "fail 8 cannot unload the last remaining "
                                                     "database"}));
  EXPECT_TRUE(permit_seen.expired());
  // An upload is deleted after the load, whether it worked or not.
  write_database(at("upload.lmvb"), 2);
  EXPECT_EQ(load_uploaded_database(*registry_, "up", at("upload.lmvb"), nullptr)->node_count(), 2u);
  EXPECT_FALSE(fs::exists(at("upload.lmvb")));
  write_database(at("upload.lmvb"), 2);
  EXPECT_THROW(load_uploaded_database(*registry_, "up", at("upload.lmvb"), nullptr), RegistryError);
  EXPECT_FALSE(fs::exists(at("upload.lmvb")));
}

}  // namespace
}  // namespace lumivale::server::registry

namespace lumivale::server::registry {
namespace {

TEST_F(registry_ops, RacingLoadsOfOneNameRegisterExactlyOne) {
  constexpr int kThreads = 6;
  for (int i = 0; i < kThreads; ++i) write_database(at("f" + std::to_string(i) + ".lmvb"), i + 1);
  std::atomic<int> loaded{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      try {
        registry_->load_database("same", "f" + std::to_string(i) + ".lmvb");
        ++loaded;
      } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "database 'same' already exists");
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  // The losers' files were released again.
  auto winner = registry_->get("same");
  for (int i = 0; i < kThreads; ++i) {
    const fs::path file = at("f" + std::to_string(i) + ".lmvb");
    if (winner->path() != file) {
      EXPECT_FALSE(fs::exists(file.string() + ".lock")) << i;
    }
  }
}

}  // namespace
}  // namespace lumivale::server::registry
