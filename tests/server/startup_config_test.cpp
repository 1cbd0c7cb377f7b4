// The configuration merge: file, environment and command line, sources, strict types, the
// durability word and what is written back into the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "server/startup/config.h"

namespace lumivale::server::startup {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  std::map<std::string, std::string> env;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> written;

  Fixture() {
    dir = fs::temp_directory_path() /
          ("lumivale_config_test_" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Fixture() { fs::remove_all(dir); }

  std::string file(const std::string& text, const std::string& name = "lumivale.toml") {
    const auto p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }

  ResolvedConfig load(const Cli& cli = {}) {
    return load_server_config_in(
        cli, (dir / "lumivale.toml").string(),
        [this](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        ConfigEffects{[this](const std::string& w) { warnings.push_back(w); },
                      [this](const std::string& k, const std::string& v) { written[k] = v; }});
  }

  std::string failure(const Cli& cli = {}) {
    try {
      load(cli);
    } catch (const StartupError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST(startup_config, NothingConfigured) {
  Fixture f;
  const auto r = f.load();
  EXPECT_FALSE(r.config_file);
  EXPECT_EQ(r.config.durability, "snapshot");
  EXPECT_FALSE(r.config.listen || r.config.data || r.config.memory_limit || r.config.allowed_ips);
  EXPECT_EQ(r.listen_source, ValueSource::kDefault);
  EXPECT_EQ(r.http_listen_source, ValueSource::kDefault);
  EXPECT_EQ(r.data_source, ValueSource::kDefault);
  EXPECT_EQ(r.auth_source, ValueSource::kDefault);
  EXPECT_FALSE(r.memory_limit_source);
  EXPECT_EQ(f.written, (std::map<std::string, std::string>{{"LUMIVALE_DURABILITY", "snapshot"}}));
}

TEST(startup_config, LayersAndSources) {
  Fixture f;
  f.file("listen = \"127.0.0.1:1\"\ndata = \"from-file\"\nmemory_limit = \"1GB\"\n");
  auto r = f.load();
  EXPECT_TRUE(r.config_file);
  EXPECT_EQ(r.config.listen, "127.0.0.1:1");
  EXPECT_EQ(r.listen_source, ValueSource::kToml);
  EXPECT_EQ(r.data_source, ValueSource::kToml);
  EXPECT_EQ(r.memory_limit_source, ValueSource::kToml);
  EXPECT_EQ(r.auth_source, ValueSource::kDefault);

  f.env["LUMIVALE_LISTEN"] = "127.0.0.1:2";
  f.env["LUMIVALE_AUTH"] = "";  // set but empty still counts
  r = f.load();
  EXPECT_EQ(r.config.listen, "127.0.0.1:2");
  EXPECT_EQ(r.listen_source, ValueSource::kEnv);
  EXPECT_EQ(r.config.auth, "");
  EXPECT_EQ(r.auth_source, ValueSource::kEnv);

  Cli cli;
  cli.listen = "127.0.0.1:3";
  cli.memory_limit = "2GB";
  r = f.load(cli);
  EXPECT_EQ(r.config.listen, "127.0.0.1:3");
  EXPECT_EQ(r.listen_source, ValueSource::kArg);
  EXPECT_EQ(r.config.memory_limit, "2GB");
  EXPECT_EQ(r.memory_limit_source, ValueSource::kArg);
  EXPECT_EQ(r.config.data, "from-file");

  f.env["LUMIVALE_DATA"] = std::string("\xff\xfe");  // not UTF-8: as if unset
  r = f.load(cli);
  EXPECT_EQ(r.config.data, "from-file");
  EXPECT_EQ(r.data_source, ValueSource::kToml);
}

TEST(startup_config, FileWithoutMemoryLimitLeavesItsSourceAbsent) {
  Fixture f;
  f.file("listen = \"x:1\"\n");
  EXPECT_FALSE(f.load().memory_limit_source);
}

TEST(startup_config, StrictTypesAndSkippedKeys) {
  Fixture f;
  const auto c = ServerConfig::from_text(
      "unknown = 5\nLISTEN = 7\n[server]\nlisten = \"ignored\"\n", "t.toml");
  EXPECT_FALSE(c.listen);
  const auto d = ServerConfig::from_text(
      "server.listen = \"dotted\"\nquery_timeout = 500\nallow_drop_database = false\n"
      "allowed_ips = [\"10.0.0.0/8\", \"::1\"]\n",
      "t.toml");
  EXPECT_FALSE(d.listen);
  EXPECT_EQ(d.query_timeout, 500u);
  EXPECT_EQ(d.allow_drop_database, false);
  EXPECT_EQ(d.allowed_ips, (std::vector<std::string>{"10.0.0.0/8", "::1"}));

  for (const char* bad :
       {"memory_limit = 4096", "query_timeout = -1", "query_timeout = \"5\"",
        "allow_drop_database = \"true\"", "allowed_ips = \"10.0.0.0/8\"", "allowed_ips = [1]",
        "listen = [\"a\"]", "listen = \"unterminated", "= 3"}) {
    try {
      ServerConfig::from_text(bad, "bad.toml");
      ADD_FAILURE() << bad;
    } catch (const StartupError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with("failed to parse config file bad.toml: ")) << what;
      EXPECT_NE(what.find("line 1"), std::string::npos) << what;
    }
  }
}

// The client-resource limits come from every layer like the other millisecond settings: file,
// then environment, then command line.
TEST(startup_config, ResourceLimitsFromEachLayer) {
  Fixture f;
  EXPECT_FALSE(f.load().config.transaction_timeout);
  EXPECT_FALSE(f.load().config.idle_stream_timeout);
  f.file(
      "transaction_timeout = 5000\nidle_stream_timeout = 0\nuser_share_percent = 50\n"
      "admin_reserve_percent = 5\n");
  ResolvedConfig r = f.load();
  EXPECT_EQ(r.config.transaction_timeout, 5000u);
  EXPECT_EQ(r.config.idle_stream_timeout, 0u);
  EXPECT_EQ(r.config.user_share_percent, 50u);
  EXPECT_EQ(r.config.admin_reserve_percent, 5u);
  f.env["LUMIVALE_TRANSACTION_TIMEOUT"] = "7000";
  f.env["LUMIVALE_IDLE_STREAM_TIMEOUT"] = "+1500";
  f.env["LUMIVALE_USER_SHARE_PERCENT"] = "60";
  r = f.load();
  EXPECT_EQ(r.config.transaction_timeout, 7000u);
  EXPECT_EQ(r.config.idle_stream_timeout, 1500u);
  EXPECT_EQ(r.config.user_share_percent, 60u);
  Cli cli;
  cli.transaction_timeout = 9000;
  cli.idle_stream_timeout = 2500;
  cli.admin_reserve_percent = 20;
  r = f.load(cli);
  EXPECT_EQ(r.config.transaction_timeout, 9000u);
  EXPECT_EQ(r.config.idle_stream_timeout, 2500u);
  EXPECT_EQ(r.config.admin_reserve_percent, 20u);
  EXPECT_EQ(r.config.user_share_percent, 60u);
  f.env["LUMIVALE_IDLE_STREAM_TIMEOUT"] = "soon";
  EXPECT_EQ(f.failure(), "invalid LUMIVALE_IDLE_STREAM_TIMEOUT: soon");
  for (const char* bad : {"transaction_timeout = -1", "idle_stream_timeout = \"60\""}) {
    EXPECT_THROW(ServerConfig::from_text(bad, "bad.toml"), StartupError) << bad;
  }
}

TEST(startup_config, AnyFileContentParsesOrFailsWithItsError) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab=\"'[]{},.\n #:-+0123456789\\\x01\xc3\xa9\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    if (round % 3 == 0) text = "listen = " + text;
    try {
      ServerConfig::from_text(text, "fuzz.toml");
    } catch (const StartupError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("failed to parse config file fuzz.toml: "));
    }
  }
}

TEST(startup_config, ReadErrors) {
  Fixture f;
  Cli cli;
  cli.config = (f.dir / "missing.toml").string();
  EXPECT_EQ(f.failure(cli),
            "failed to read config file " + *cli.config + ": No such file or directory");
  fs::create_directories(f.dir / "lumivale.toml");  // a directory where the default file goes
  EXPECT_EQ(f.failure(), "failed to read config file " + (f.dir / "lumivale.toml").string() +
                             ": Is a directory");
  fs::remove_all(f.dir / "lumivale.toml");
  cli.config = f.file("listen = \"\xff\"\n", "latin.toml");
  EXPECT_TRUE(f.failure(cli).starts_with("failed to read config file " + *cli.config + ": "));
}

TEST(startup_config, EnvironmentValueRules) {
  Fixture f;
  f.env["LUMIVALE_QUERY_TIMEOUT"] = "+500";
  f.env["LUMIVALE_ALLOWED_IPS"] = "a,b, ";
  f.env["LUMIVALE_MEMORY_LIMIT"] = "4096";
  f.env["LUMIVALE_HTTP_LISTEN"] = "";
  auto r = f.load();
  EXPECT_EQ(r.config.query_timeout, 500u);
  EXPECT_EQ(r.config.allowed_ips, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(r.config.memory_limit, "4096");
  EXPECT_EQ(r.config.http_listen, "");
  EXPECT_EQ(resolve_http_listen(r.config), "");

  f.env["LUMIVALE_ALLOWED_IPS"] = "";
  EXPECT_EQ(f.load().config.allowed_ips, (std::vector<std::string>{""}));

  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{{"1", true},
                                                                                 {"true", true},
                                                                                 {"TRUE", false},
                                                                                 {"yes", false},
                                                                                 {"0", false},
                                                                                 {"", false}}) {
    f.env["LUMIVALE_ALLOW_DROP_DATABASE"] = value;
    EXPECT_EQ(f.load().config.allow_drop_database, expected) << value;
    f.env["LUMIVALE_ALLOW_UNAUTHENTICATED_REMOTE"] = value;
    EXPECT_EQ(f.load().config.allow_unauthenticated_remote, expected) << value;
  }
  f.env.erase("LUMIVALE_ALLOW_UNAUTHENTICATED_REMOTE");
  EXPECT_EQ(f.load().config.allow_unauthenticated_remote, std::nullopt);
  Cli cli;
  cli.allow_drop_database = true;
  cli.allow_unauthenticated_remote = true;
  EXPECT_EQ(f.load(cli).config.allow_drop_database, true);
  EXPECT_EQ(f.load(cli).config.allow_unauthenticated_remote, true);

  for (const char* bad : {" 500", "500ms", "-1", "", "18446744073709551616"}) {
    f.env["LUMIVALE_QUERY_TIMEOUT"] = bad;
    EXPECT_EQ(f.failure(), std::string("invalid LUMIVALE_QUERY_TIMEOUT: ") + bad);
  }
  f.env["LUMIVALE_QUERY_TIMEOUT"] = "1";
  f.env["LUMIVALE_SLOW_QUERY_THRESHOLD"] = "x";
  EXPECT_EQ(f.failure(), "invalid LUMIVALE_SLOW_QUERY_THRESHOLD: x");
}

TEST(startup_config, CommandLineAllowListIsSplitAndTrimmed) {
  Fixture f;
  Cli cli;
  cli.allowed_ips = "10.0.0.0/8, 192.168.1.5";
  EXPECT_EQ(f.load(cli).config.allowed_ips,
            (std::vector<std::string>{"10.0.0.0/8", "192.168.1.5"}));
  EXPECT_EQ(split_allowed_ips("\u00a0x\u3000,y"), (std::vector<std::string>{"x", "y"}));
}

TEST(startup_config, DurabilityWordsAndWriteBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"wal", "wal"},           {"WAL", "wal"},      {"full", "wal"},
      {"true", "wal"},          {"1", "wal"},        {"snapshot", "snapshot"},
      {"Snapshot", "snapshot"}, {"Wal", "snapshot"}, {"", "snapshot"},
  };
  for (const auto& [word, mode] : cases) {
    Fixture f;
    Cli cli;
    cli.durability = word;
    const auto r = f.load(cli);
    EXPECT_EQ(r.config.durability, mode) << word;
    EXPECT_EQ(f.written["LUMIVALE_DURABILITY"], mode);
    const bool known = std::string(word) == "snapshot" || std::string(mode) == "wal";
    EXPECT_EQ(f.warnings.size(), known ? 0u : 1u) << word;
  }
  Fixture f;
  Cli cli;
  cli.durability = "Wal";
  cli.server_agent = "Custom/1.0";
  f.env["LUMIVALE_DURABILITY"] = "wal";
  f.load(cli);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(
      f.warnings[0],
      "warning: unknown durability mode `Wal` \u2014 using `snapshot` (valid: snapshot, wal)");
  EXPECT_EQ(f.written["LUMIVALE_DURABILITY"], "snapshot");
  EXPECT_EQ(f.written["LUMIVALE_SERVER_AGENT"], "Custom/1.0");
}

TEST(startup_config, HttpListenRule) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, "0.0.0.0:7691"},
      {"off", std::nullopt},
      {"none", std::nullopt},
      {"false", std::nullopt},
      {"disabled", std::nullopt},
      {"None", "None"},
      {" none", " none"},
      {"127.0.0.1:80", "127.0.0.1:80"},
  };
  for (const auto& [text, result] : cases) {
    ServerConfig c;
    c.http_listen = text;
    EXPECT_EQ(resolve_http_listen(c), result) << text.value_or("(unset)");
  }
}

}  // namespace
}  // namespace lumivale::server::startup

namespace lumivale::server::startup {
namespace {

TEST(startup_config, FileAndNetworkAccessSettingsInEveryLayer) {
  Fixture f;
  f.file(
      "import_directory = \"from-file\"\nallow_file_urls = false\n"
      "allow_outgoing_to_private = true\nspatial_geocoder = \"http://geo.file\"\n");
  auto r = f.load();
  EXPECT_EQ(r.config.spatial_geocoder, "http://geo.file");
  EXPECT_EQ(r.config.import_directory, "from-file");
  EXPECT_EQ(r.config.allow_file_urls, false);
  EXPECT_EQ(r.config.allow_outgoing_to_private, true);
  f.env["LUMIVALE_IMPORT_DIR"] = "from-env";
  f.env["LUMIVALE_ALLOW_FILE_URLS"] = "true";
  f.env["LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE"] = "no";
  f.env["LUMIVALE_SPATIAL_GEOCODER"] = "http://geo.env";
  r = f.load();
  EXPECT_EQ(r.config.spatial_geocoder, "http://geo.env");
  EXPECT_EQ(r.config.import_directory, "from-env");
  EXPECT_EQ(r.config.allow_file_urls, true);
  EXPECT_EQ(r.config.allow_outgoing_to_private, false);
  Cli cli;
  cli.import_dir = "from-arg";
  EXPECT_EQ(f.load(cli).config.import_directory, "from-arg");
  f.file("allow_file_urls = \"yes\"\n");
  EXPECT_TRUE(f.failure().starts_with("failed to parse config file " +
                                      (f.dir / "lumivale.toml").string() +
                                      ": invalid type for key `allow_file_urls`: expected a "
                                      "boolean"))
      << f.failure();
}

}  // namespace
}  // namespace lumivale::server::startup
