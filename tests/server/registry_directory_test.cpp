// Opening a data directory: which entries become databases, what is skipped and why (files left
// untouched), the default database created or refused, and the memory report.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "registry_test_util.h"
#include "server/registry/data_directory.h"

namespace lumivale::server::registry {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_database;

std::vector<std::string> names(const DatabaseRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& entry : registry.list_databases()) out.push_back(entry.name);
  return out;
}

TEST(registry_directory, OpensLmvbFilesOnlyAndCreatesTheDefault) {
  TempDir dir;
  write_database(dir.path() / "a.lmvb", 10);
  write_database(dir.path() / "b.lmvb", 20);
  std::ofstream(dir.path() / "notes.txt") << "notes";
  fs::create_directories(dir.path() / "c.lmvb");
  write_database(dir.path() / "UP.LMVB", 1);
  write_database(dir.path() / ".lmvb", 1);
  write_database(dir.path() / "bad\xFF.lmvb", 3);
  LogCapture log;
  auto opened = open_databases(dir.path(), "lumivale", std::nullopt);
  auto& registry = *opened.registry;
  EXPECT_EQ(names(registry), (std::vector<std::string>{"a", "b", "lumivale", "unknown"}));
  EXPECT_EQ(registry.get("a")->node_count(), 10u);
  EXPECT_EQ(registry.get("unknown")->node_count(), 3u);
  EXPECT_FALSE(registry.get("a")->modified());
  EXPECT_TRUE(registry.default_database()->modified());
  EXPECT_EQ(registry.data_dir(), dir.path());
  EXPECT_TRUE(opened.user_catalog.empty());
  EXPECT_TRUE(log.has("info opening database 'a' from " + (dir.path() / "a.lmvb").string()));
  EXPECT_TRUE(log.has("info database 'b': 20 nodes, 0 edges"));
  EXPECT_TRUE(log.has("info no 'lumivale' database found in " + dir.path().string() +
                      ", creating empty default"));
  EXPECT_TRUE(log.has("info purged allocator caches (all threads)"));
  for (const char* skipped : {"notes", "'c'", "UP", "''"}) {
    EXPECT_EQ(log.text().find(skipped), std::string::npos) << skipped;
  }
  // Twelve report lines per opened file.
  std::size_t figures = 0;
  for (std::size_t pos = 0; (pos = log.text().find("\ninfo   ", pos)) != std::string::npos; ++pos) {
    ++figures;
  }
  EXPECT_EQ(figures, 3 * 12u);
  EXPECT_NE(log.text().find("info   estimated_memory: 0.00 GB ("), std::string::npos);
  // Every served file stays locked; the default database's file is written at the first save.
  EXPECT_TRUE(fs::exists(dir.path() / "a.lmvb.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "lumivale.lmvb"));
  registry.save_all();
  EXPECT_TRUE(fs::exists(dir.path() / "lumivale.lmvb"));
  opened.registry.reset();
  EXPECT_FALSE(fs::exists(dir.path() / "a.lmvb.lock"));
}

// A file larger than a third of the limit opens when what it needs fits: a 64 KiB working set, a
// file of S bytes and a limit of 64 KiB + 2 S, which the store of the file's size fits.
TEST(registry_directory, FileAboveAThirdOfTheLimitOpensWhenItsNeedFits) {
  TempDir dir;
  write_database(dir.path() / "lumivale.lmvb", 1);
  write_database(dir.path() / "large.lmvb", 20000);
  const std::uint64_t size = fs::file_size(dir.path() / "large.lmvb");
  const std::uint64_t limit = (64ull << 10) + 2 * size;
  ASSERT_GT(3 * size, limit);
  core::set_working_set_reader_for_testing(
      [] { return std::optional<std::uint64_t>(64ull << 10); });
  core::set_memory_limit(limit);
  LogCapture log;
  auto opened = open_databases(dir.path(), "lumivale", limit);
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);
  EXPECT_EQ(names(*opened.registry), (std::vector<std::string>{"large", "lumivale"})) << log.text();
  EXPECT_EQ(opened.registry->get("large")->node_count(), 20000u);
}

TEST(registry_directory, UnusableFilesAreSkippedWithTheirReasonAndLeftAlone) {
  TempDir dir;
  write_database(dir.path() / "lumivale.lmvb", 2, {7, 7});
  write_database(dir.path() / "ok.lmvb", 1);
  write_database(dir.path() / "held.lmvb", 1);
  std::ofstream(dir.path() / "junk.lmvb") << "not a database file at all";
  std::ofstream(dir.path() / "big.lmvb").close();
  fs::resize_file(dir.path() / "big.lmvb", 400ull << 20);
  const std::string junk = read_file(dir.path() / "junk.lmvb");
  auto holder = core::open_database_file(dir.path() / "held.lmvb", false);  // another server

  core::set_working_set_reader_for_testing(
      [] { return std::optional<std::uint64_t>(600ull << 20); });
  core::set_memory_limit(1ull << 30);
  LogCapture log;
  auto opened = open_databases(dir.path(), "lumivale", 1ull << 30);
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);

  EXPECT_EQ(names(*opened.registry), (std::vector<std::string>{"lumivale", "ok"}));
  EXPECT_EQ(opened.user_catalog, (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(opened.registry->memory_limit(), 1ull << 30);
  EXPECT_FALSE(opened.registry->default_database()->modified());
  EXPECT_TRUE(
      log.has("warning skipping 'big': opening it needs an estimated 500.0 MB (from its "
              "400.0 MB file) on top of the 600.0 MB in use, above the memory limit of "
              "1.00 GB; raise --memory-limit (memory_limit) to open it"))
      << log.text();
  const std::string held = (dir.path() / "held.lmvb").string();
  EXPECT_TRUE(
      log.has("warning skipping 'held': failed to open " + held + ": database is locked: " + held));
  EXPECT_NE(log.text().find("warning skipping 'junk': failed to open " +
                            (dir.path() / "junk.lmvb").string() + ": "),
            std::string::npos);
  EXPECT_EQ(read_file(dir.path() / "junk.lmvb"), junk);
  EXPECT_EQ(fs::file_size(dir.path() / "big.lmvb"), 400ull << 20);
}

TEST(registry_directory, DefaultDatabaseThatDoesNotOpenStopsStartUp) {
  TempDir dir;
  write_database(dir.path() / "lumivale.lmvb", 1);
  write_database(dir.path() / "other.lmvb", 1);
  const std::string path = (dir.path() / "lumivale.lmvb").string();
  auto holder = core::open_database_file(path, false);
  try {
    open_databases(dir.path(), "lumivale", std::nullopt);
    ADD_FAILURE() << "opened";
  } catch (const RegistryError& e) {
    EXPECT_EQ(std::string(e.what()), "default database 'lumivale' at " + path +
                                         " cannot be opened: database is locked: " + path);
  }
  // Everything opened before is released again.
  EXPECT_FALSE(fs::exists(dir.path() / "other.lmvb.lock"));
}

TEST(registry_directory, UnlistableDirectoryIsTreatedAsEmpty) {
  TempDir dir;
  const fs::path file = dir.path() / "plain";
  std::ofstream(file) << "x";
  LogCapture log;
  // Listing a file fails; the default database's file cannot be placed under it either.
  EXPECT_THROW(open_databases(file, "lumivale", std::nullopt), RegistryError);
  EXPECT_NE(log.text().find("warning read_dir(" + file.string() + ") failed: "), std::string::npos);
  EXPECT_NE(log.text().find(", treating as empty\n"), std::string::npos);
}

TEST(registry_directory, ScanPlanNamesEachEntryWithoutOpeningIt) {
  TempDir dir;
  write_database(dir.path() / "a.lmvb", 1);
  std::ofstream(dir.path() / "notes.txt") << "x";
  fs::create_directories(dir.path() / "c.lmvb");
  auto plan = plan_directory_scan(dir.path());
  std::sort(plan.begin(), plan.end(),
            [](const ScanDecision& x, const ScanDecision& y) { return x.path < y.path; });
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_TRUE(plan[0].is_database_file);
  EXPECT_EQ(plan[0].name, "a");
  EXPECT_EQ(plan[1].skip_reason, "not a regular file");
  EXPECT_EQ(plan[2].skip_reason, "extension is not \"lmvb\"");
  EXPECT_FALSE(fs::exists(dir.path() / "a.lmvb.lock"));
}

}  // namespace
}  // namespace lumivale::server::registry
