// The server's settings: the record `ServerConfig`, where five of its values came from, and the
// merge of built-in defaults < TOML file < LUMIVALE_* environment < command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/startup/cli.h"

namespace lumivale::server::startup {

// A start-up step failed; what() is the text printed after "Error: ".
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every field absent until a layer sets it; the consumer applies the default where it is used.
struct ServerConfig {
  std::optional<std::string> listen;
  std::optional<std::string> http_listen;
  std::optional<std::string> data;
  std::optional<std::string> default_db;
  std::optional<std::string> memory_limit;
  std::optional<std::string> auth;
  std::optional<std::uint64_t> query_timeout;         // milliseconds
  std::optional<std::uint64_t> slow_query_threshold;  // milliseconds
  // The longest an explicit transaction (read or write) stays open; 0 turns the bound off.
  std::optional<std::uint64_t> transaction_timeout;  // milliseconds
  // An open result stream that sees no PULL for this long is closed; 0 keeps streams open.
  std::optional<std::uint64_t> idle_stream_timeout;  // milliseconds
  // The most of a listener's logged-on connections (and of the gRPC calls in flight) one user
  // holds, and the part that only administrators take; percentages.
  std::optional<std::uint64_t> user_share_percent;
  std::optional<std::uint64_t> admin_reserve_percent;
  std::optional<std::vector<std::string>> allowed_ips;
  std::optional<bool> allow_drop_database;
  // Serve peers of other hosts while no user exists (else loopback peers only).
  std::optional<bool> allow_unauthenticated_remote;
  std::optional<std::string> api_key;
  std::optional<std::string> api_base;
  std::optional<std::string> log_level;
  std::optional<std::string> log_dir;
  std::optional<std::string> durability;
  // Under wal, a database is checkpointed on its own once its log grows this far past its file
  // ("256MB"; "0" turns it off), or once its log has waited this long without a commit
  // (milliseconds; 0 turns it off).
  std::optional<std::string> checkpoint_log_size;
  std::optional<std::uint64_t> checkpoint_quiet_interval;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::optional<std::string> grpc_listen;
  std::optional<std::string> import_directory;  // a path
  std::optional<bool> allow_file_urls;
  std::optional<bool> allow_outgoing_to_private;
  // The base URL of the geocoding service of the apoc.spatial.* procedures.
  std::optional<std::string> spatial_geocoder;

  // Reads a TOML file: top-level keys of this record's names (exact, case-sensitive) with strict
  // value types; other keys are skipped. Throws StartupError "failed to read config file P: ..."
  // or "failed to parse config file P: ..." (with line and column).
  static ServerConfig from_file(const std::string& path);
  // The same over text already read; `path` only names it in messages.
  static ServerConfig from_text(std::string_view text, const std::string& path);
};

enum class ValueSource { kDefault, kToml, kEnv, kArg };
const char* value_source_text(ValueSource source);

struct ResolvedConfig {
  ServerConfig config;  // durability is "wal" or "snapshot"
  std::optional<std::string> config_file;
  ValueSource listen_source = ValueSource::kDefault;
  ValueSource http_listen_source = ValueSource::kDefault;
  ValueSource data_source = ValueSource::kDefault;
  ValueSource auth_source = ValueSource::kDefault;
  std::optional<ValueSource> memory_limit_source;
};

// Reads one environment variable: none when unset. Tests inject their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process's environment, with the secret variables as take_secret_environment found them.
EnvLookup process_environment();

// The variables that carry a secret (passwords, keys). A new one belongs here, and is read
// through process_environment like any other.
inline constexpr const char* kSecretEnvironmentVariables[] = {"LUMIVALE_AUTH", "LUMIVALE_API_KEY"};

// Reads the secret variables into the process's memory and removes them from its environment,
// so that no later reader of the environment (a thread, a child process, another process of the
// same user through the system) sees them. Called first thing in main, before any thread exists.
void take_secret_environment();

// Where the merge reports a durability word it does not know, and how it writes the process
// environment; the defaults are standard error and the real environment.
struct ConfigEffects {
  std::function<void(const std::string&)> warn;
  std::function<void(const std::string&, const std::string&)> set_env;
};
ConfigEffects process_effects();

// The whole merge. Logs "using config file: lumivale.toml" when the default file is found,
// normalises the durability mode, then writes LUMIVALE_DURABILITY and (when --server-agent was
// given) LUMIVALE_SERVER_AGENT. Throws StartupError with the texts of the failing layer.
ResolvedConfig load_server_config(const Cli& cli, const EnvLookup& env = process_environment(),
                                  const ConfigEffects& effects = process_effects());

// "lumivale.toml" is looked up in this directory when --config is absent (tests point it
// elsewhere; the server uses its working directory).
ResolvedConfig load_server_config_in(const Cli& cli, const std::string& default_file,
                                     const EnvLookup& env, const ConfigEffects& effects);

// Splits at every "," and trims each piece of Unicode white space; empty pieces stay.
std::vector<std::string> split_allowed_ips(std::string_view text);

// "wal" for "wal", "WAL", "full", "true", "1"; "snapshot" for "snapshot" or unset; otherwise
// "snapshot" with `warning` set to the line to print.
std::string normalize_durability(const std::optional<std::string>& text,
                                 std::optional<std::string>* warning);

// The HTTP listen address: "0.0.0.0:7691" when unset, none for "off", "none", "false",
// "disabled" (exact), the text unchanged otherwise.
std::optional<std::string> resolve_http_listen(const ServerConfig& config);

}  // namespace lumivale::server::startup
