// What start-up hands the engine: the memory limit (a limit configured at start-up refuses a
// statement) and the settings SHOW SETTINGS lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/session.h"
#include "cypher/settings/settings.h"
#include "server/startup/run_server.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

TEST(startup_limits, ConfiguredMemoryLimitRefusesStatements) {
  core::GraphStore graph;
  for (int i = 0; i < 100; ++i) graph.create_node({}, {});
  const char* kQuery = "MATCH (a), (b) WHERE id(a) < id(b) RETURN count(*) AS c";
  EXPECT_EQ(cypher::session::execute_query(graph, kQuery, {}).records.at(0).at(0).as_int(), 4950);

  ServerConfig config;
  config.memory_limit = "1KB";
  EXPECT_EQ(apply_memory_limit(config), 1024u);
  EXPECT_EQ(core::memory_limit(), 1024u);
  cypher::eval::reset_memory_check_state_for_tests();
  try {
    cypher::session::execute_query(graph, kQuery, {});
    ADD_FAILURE() << "the statement ran under a 1 KB limit";
  } catch (const cypher::CypherError& e) {
    EXPECT_NE(std::string(e.what()).find(cypher::eval::kMemoryLimitMessage), std::string::npos)
        << e.what();
  }

  config.memory_limit = "1.5GB";
  try {
    apply_memory_limit(config);
    ADD_FAILURE();
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "invalid memory_limit: 1.5GB");
  }
  // Unset: the default share of the machine's memory, never 0.
  config.memory_limit.reset();
  const auto fallback = apply_memory_limit(config);
  ASSERT_TRUE(fallback);
  EXPECT_GT(*fallback, 0u);
  core::set_memory_limit(0);
  cypher::eval::reset_memory_check_state_for_tests();
}

// The default leaves the host room: three quarters of its memory, never more than all but 2 GB
// (the kernel killed a server that took 90% of a 23 GB host), at least half of a small host.
TEST(startup_limits, DefaultMemoryLimitLeavesTheHostRoom) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {64 * GiB, 48 * GiB}, {24 * GiB, 18 * GiB}, {8 * GiB, 6 * GiB},
      {6 * GiB, 4 * GiB},   {3 * GiB, 3 * GiB / 2}, {1 * GiB, GiB / 2},
  };
  for (const auto& [total, expected] : cases) {
    EXPECT_EQ(default_memory_limit(total), expected) << total;
  }
}

TEST(startup_limits, SettingsNeverShowSecrets) {
  ServerConfig config;
  config.auth = "admin:secret-pass";
  config.api_key = "lmv_secret";
  config.query_timeout = 250;
  config.transaction_timeout = 0;
  config.allow_drop_database = true;
  register_server_settings(config);
  std::map<std::string, cypher::settings::SettingRecord> by_name;
  for (auto& s : cypher::settings::all_settings()) by_name[s.name] = s;
  EXPECT_EQ(by_name.at("server.auth.enabled").value, "<redacted>");
  EXPECT_EQ(by_name.at("server.api_key").value, "<redacted>");
  EXPECT_EQ(by_name.at("db.transaction.timeout").value, "250");
  EXPECT_EQ(by_name.at("db.transaction.max_duration").value, "0");
  EXPECT_EQ(by_name.at("server.databases.allow_drop").value, "true");
  EXPECT_EQ(by_name.at("server.databases.allow_drop").default_value, "false");
  EXPECT_EQ(by_name.at("server.bolt.listen_address").value, "");
  EXPECT_EQ(by_name.at("server.bolt.listen_address").default_value, "0.0.0.0:7690");
  EXPECT_EQ(by_name.at("server.memory.limit").default_value,
            "75% of system RAM, at most all but 2 GB");
  EXPECT_EQ(by_name.at("db.transaction.max_duration").default_value, "60000");
  EXPECT_EQ(by_name.at("server.bolt.idle_stream_timeout").default_value, "60000");
  for (const auto& [name, s] : by_name) {
    EXPECT_EQ(s.value.find("secret"), std::string::npos) << name;
  }
  register_server_settings(ServerConfig{});  // nothing configured: every value empty
  for (auto& s : cypher::settings::all_settings()) {
    if (!s.name.starts_with("internal.")) {
      EXPECT_EQ(s.value, "") << s.name;
    }
  }
}

TEST(startup_limits, ImportDirectoryIsMadeWhereTheDataIsAndConfinesFiles) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() /
                        ("lumivale_import_dir_test_" + std::to_string(std::random_device{}()));
  fs::remove_all(base);
  fs::create_directories(base / "data");
  std::ofstream(base / "file.lmvb") << "";
  const cypher::csv::ExternalAccessPolicyScope restore{cypher::csv::ExternalAccessPolicy{}};
  ServerConfig config;
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {(base / "data").string(), base / "data" / "import"},  // a data directory
      {(base / "file.lmvb").string(), base / "import"},      // beside a data file
  };
  for (const auto& [data, expected] : cases) {
    config.data = data;
    EXPECT_EQ(apply_external_access(config), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << expected;
  }
  config.import_directory = (base / "chosen" / "deep").string();
  EXPECT_EQ(apply_external_access(config), base / "chosen" / "deep");
  const auto policy = cypher::csv::external_access_policy();
  EXPECT_EQ(policy.import_directory, base / "chosen" / "deep");
  EXPECT_TRUE(policy.allow_file_urls);
  EXPECT_FALSE(policy.allow_outgoing_to_private);
  config.allow_file_urls = false;
  config.allow_outgoing_to_private = true;
  apply_external_access(config);
  EXPECT_FALSE(cypher::csv::external_access_policy().allow_file_urls);
  EXPECT_TRUE(cypher::csv::external_access_policy().allow_outgoing_to_private);
  // Under a regular file no directory can be made.
  config.import_directory = (base / "file.lmvb" / "import").string();
  try {
    apply_external_access(config);
    ADD_FAILURE();
  } catch (const StartupError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("cannot create the import directory " +
                                                  (base / "file.lmvb" / "import").string() + ": "))
        << e.what();
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace lumivale::server::startup
