// The server's command line: values, switches, help, version and usage errors.
#include <gtest/gtest.h>

#include "server/startup/cli.h"

namespace lumivale::server::startup {
namespace {

CliOutcome parse(std::vector<std::string> args) { return parse_cli("lumivale-server", args); }

TEST(startup_cli, EmptyCommandLineLeavesEverythingAbsent) {
  const auto out = parse({});
  ASSERT_TRUE(out.cli);
  const Cli& c = *out.cli;
  EXPECT_FALSE(c.config || c.listen || c.http_listen || c.data || c.default_db || c.memory_limit ||
               c.auth || c.query_timeout || c.slow_query_threshold || c.allowed_ips || c.api_key ||
               c.api_base || c.log_level || c.log_dir || c.durability || c.server_agent ||
               c.tls_cert || c.tls_key || c.grpc_listen);
  EXPECT_FALSE(c.allow_drop_database || c.allow_unauthenticated_remote || c.service_install || c.service_uninstall || c.service);
}

TEST(startup_cli, ResourceLimitOptions) {
  const auto out = parse({"--transaction-timeout", "30000", "--idle-stream-timeout=0",
                          "--user-share-percent", "50", "--admin-reserve-percent=0"});
  ASSERT_TRUE(out.cli) << out.err;
  EXPECT_EQ(out.cli->transaction_timeout, 30000u);
  EXPECT_EQ(out.cli->idle_stream_timeout, 0u);
  EXPECT_EQ(out.cli->user_share_percent, 50u);
  EXPECT_EQ(out.cli->admin_reserve_percent, 0u);
  EXPECT_EQ(out.cli->query_timeout, std::nullopt);
  const auto bad = parse({"--idle-stream-timeout", "1m"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_TRUE(bad.err.starts_with("invalid value '1m' for '--idle-stream-timeout "
                                  "<IDLE_STREAM_TIMEOUT>': invalid digit found in string"))
      << bad.err;
}

TEST(startup_cli, EveryOptionReachesItsField) {
  const auto out = parse({"-c",
                          "a.toml",
                          "--listen",
                          "127.0.0.1:1",
                          "--http-listen=none",
                          "--data",
                          "d",
                          "--default-db",
                          "db",
                          "--memory-limit",
                          "4GB",
                          "--auth",
                          "u:p",
                          "--query-timeout",
                          "+250",
                          "--slow-query-threshold",
                          "0",
                          "--allowed-ips",
                          "10.0.0.0/8, 192.168.1.5",
                          "--allow-drop-database",
                          "--allow-unauthenticated-remote",
                          "--api-key",
                          "lmv_x",
                          "--api-base",
                          "http://b",
                          "--log-level",
                          "debug",
                          "--log-dir",
                          "logs",
                          "--durability",
                          "wal",
                          "--server-agent",
                          "X/1",
                          "--tls-cert",
                          "c.pem",
                          "--tls-key",
                          "k.pem",
                          "--grpc-listen",
                          "g:1",
                          "--service-install",
                          "--service-uninstall",
                          "--service"});
  ASSERT_TRUE(out.cli) << out.err;
  const Cli& c = *out.cli;
  EXPECT_EQ(c.config, "a.toml");
  EXPECT_EQ(c.listen, "127.0.0.1:1");
  EXPECT_EQ(c.http_listen, "none");
  EXPECT_EQ(c.data, "d");
  EXPECT_EQ(c.default_db, "db");
  EXPECT_EQ(c.memory_limit, "4GB");
  EXPECT_EQ(c.auth, "u:p");
  EXPECT_EQ(c.query_timeout, 250u);
  EXPECT_EQ(c.slow_query_threshold, 0u);
  EXPECT_EQ(c.allowed_ips, "10.0.0.0/8, 192.168.1.5");
  EXPECT_TRUE(c.allow_drop_database);
  EXPECT_TRUE(c.allow_unauthenticated_remote);
  EXPECT_EQ(c.api_key, "lmv_x");
  EXPECT_EQ(c.api_base, "http://b");
  EXPECT_EQ(c.log_level, "debug");
  EXPECT_EQ(c.log_dir, "logs");
  EXPECT_EQ(c.durability, "wal");
  EXPECT_EQ(c.server_agent, "X/1");
  EXPECT_EQ(c.tls_cert, "c.pem");
  EXPECT_EQ(c.tls_key, "k.pem");
  EXPECT_EQ(c.grpc_listen, "g:1");
  EXPECT_TRUE(c.service_install && c.service_uninstall && c.service);
}

TEST(startup_cli, EqualsFormAndEmptyValues) {
  EXPECT_EQ(parse({"--listen=1.2.3.4:5"}).cli->listen, "1.2.3.4:5");
  EXPECT_EQ(parse({"--listen", "1.2.3.4:5"}).cli->listen, "1.2.3.4:5");
  EXPECT_EQ(parse({"--config=x.toml"}).cli->config, parse({"-c", "x.toml"}).cli->config);
  EXPECT_EQ(parse({"--listen="}).cli->listen, "");
  EXPECT_EQ(parse({"--listen", ""}).cli->listen, "");
  EXPECT_EQ(parse({"--query-timeout", "18446744073709551615"}).cli->query_timeout, UINT64_MAX);
  // The last of repeated options wins.
  EXPECT_EQ(parse({"--listen", "127.0.0.1:7690", "--listen", "0.0.0.0:7690"}).cli->listen,
            "0.0.0.0:7690");
  EXPECT_EQ(parse({"--query-timeout", "1.5", "--query-timeout", "5"}).cli->query_timeout, 5u);
}

TEST(startup_cli, UsageErrorsExitWithStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"db.lmvb"}, "unexpected argument 'db.lmvb' found"},
      {{"--listen"}, "a value is required for '--listen <LISTEN>' but none was supplied"},
      {{"--query-timeout", "-1"},
       "invalid value '-1' for '--query-timeout <QUERY_TIMEOUT>': invalid digit found in string"},
      {{"--query-timeout", "1.5"},
       "invalid value '1.5' for '--query-timeout <QUERY_TIMEOUT>': invalid digit found in string"},
      {{"--slow-query-threshold=18446744073709551616"},
       "invalid value '18446744073709551616' for '--slow-query-threshold <SLOW_QUERY_THRESHOLD>': "
       "number too large to fit in target type"},
      {{"--query-timeout="},
       "invalid value '' for '--query-timeout <QUERY_TIMEOUT>': cannot parse integer from empty "
       "string"},
      {{"--service-install=yes"},
       "unexpected value 'yes' for '--service-install' found; no more were expected"},
      {{"--allow-drop-database=true"},
       "unexpected value 'true' for '--allow-drop-database' found; no more were expected"},
  };
  for (const auto& [args, message] : cases) {
    const auto out = parse(args);
    EXPECT_FALSE(out.cli) << message;
    EXPECT_EQ(out.exit_status, 2) << message;
    EXPECT_TRUE(out.out.empty());
    EXPECT_TRUE(out.err.starts_with(message + "\n")) << out.err;
    EXPECT_NE(out.err.find("Usage: lumivale-server [OPTIONS]"), std::string::npos);
  }
}

TEST(startup_cli, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    const auto out = parse({flag});
    EXPECT_FALSE(out.cli);
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_TRUE(out.out.starts_with(
        "lumivale-server 0.8.2\n\nLumivale graph database server\n\nUsage: lumivale-server "
        "[OPTIONS]\n\nOptions:\n  -c, --config <CONFIG>  "))
        << out.out;
  }
  const std::string help = cli_help("lumivale-server");
  // Table order, value names and help texts.
  std::size_t at = 0;
  for (const char* piece : {"--listen <LISTEN>",
                            "Bolt protocol listen address [default: 0.0.0.0:7690]",
                            "--http-listen <HTTP_LISTEN>",
                            "--data <DATA>",
                            "--default-db <DEFAULT_DB>",
                            "--memory-limit <MEMORY_LIMIT>",
                            "--auth <AUTH>",
                            "--query-timeout <QUERY_TIMEOUT>",
                            "--slow-query-threshold <SLOW_QUERY_THRESHOLD>",
                            "--allowed-ips <ALLOWED_IPS>",
                            "--allow-drop-database  ",
                            "--allow-unauthenticated-remote  ",
                            "--api-key <API_KEY>",
                            "--api-base <API_BASE>",
                            "--log-level <LOG_LEVEL>",
                            "--log-dir <LOG_DIR>",
                            "--durability <MODE>",
                            "--server-agent <AGENT>",
                            "--tls-cert <TLS_CERT>",
                            "--tls-key <TLS_KEY>",
                            "--grpc-listen <GRPC_LISTEN>",
                            "--service-install  ",
                            "--service-uninstall  ",
                            "--service  ",
                            "-h, --help",
                            "Print help",
                            "-V, --version",
                            "Print version"}) {
    const auto next = help.find(piece, at);
    ASSERT_NE(next, std::string::npos) << piece;
    at = next;
  }
  for (const char* flag : {"--version", "-V"}) {
    const auto out = parse({flag});
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_TRUE(out.out.starts_with("lumivale-server 0.8.2\n")) << out.out;
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 2);
  }
}

}  // namespace
}  // namespace lumivale::server::startup
