// The server's command line: the options record `Cli` and its parser. The command line only
// supplies values; defaults and validation belong to the configuration layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivale::server::startup {

struct Cli {
  std::optional<std::string> config;  // a path: any bytes the system gives
  std::optional<std::string> listen;
  std::optional<std::string> http_listen;
  std::optional<std::string> data;
  std::optional<std::string> default_db;
  std::optional<std::string> memory_limit;
  std::optional<std::string> auth;
  std::optional<std::uint64_t> query_timeout;
  std::optional<std::uint64_t> slow_query_threshold;
  std::optional<std::uint64_t> transaction_timeout;
  std::optional<std::uint64_t> idle_stream_timeout;
  std::optional<std::uint64_t> user_share_percent;
  std::optional<std::uint64_t> admin_reserve_percent;
  std::optional<std::string> allowed_ips;
  bool allow_drop_database = false;
  bool allow_unauthenticated_remote = false;
  std::optional<std::string> api_key;
  std::optional<std::string> api_base;
  std::optional<std::string> log_level;
  std::optional<std::string> log_dir;  // a path
  std::optional<std::string> durability;
  std::optional<std::string> checkpoint_log_size;
  std::optional<std::uint64_t> checkpoint_quiet_interval;
  std::optional<std::string> server_agent;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::optional<std::string> grpc_listen;
  std::optional<std::string> import_dir;  // a path
  bool service_install = false;
  bool service_uninstall = false;
  bool service = false;
};

// What parsing decided: a Cli to run with, or texts to print and the status to exit with
// (0 after help or version on standard output, 2 after a usage error on standard error).
struct CliOutcome {
  std::optional<Cli> cli;
  std::string out;
  std::string err;
  int exit_status = 0;
};

// Parses the arguments after the program name; `program` is the name the usage line shows.
CliOutcome parse_cli(const std::string& program, const std::vector<std::string>& args);

// The help text, exactly as --help prints it.
std::string cli_help(const std::string& program);

// Parses the process's command line; prints and ends the process on help, version and usage
// errors, so it returns only a complete Cli.
Cli cli_command(int argc, char** argv);

}  // namespace lumivale::server::startup
