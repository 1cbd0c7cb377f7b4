#include "server/startup/config.h"

#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/file.h"
#include "platform/process.h"
#include "server/log.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

[[noreturn]] void parse_failure(const std::string& path, const std::string& what) {
  throw StartupError("failed to parse config file " + path + ": " + what);
}

std::string position_text(const toml::source_region& where) {
  return " at line " + std::to_string(where.begin.line) + ", column " +
         std::to_string(where.begin.column);
}

// A key of the record's table: its value must have the type the record gives it.
void read_text(const toml::table& t, const char* key, std::optional<std::string>& out,
               const std::string& path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return;
  const auto* s = n->as_string();
  if (s == nullptr) {
    parse_failure(path, std::string("invalid type for key `") + key + "`: expected a string" +
                            position_text(n->source()));
  }
  out = s->get();
}

void read_unsigned(const toml::table& t, const char* key, std::optional<std::uint64_t>& out,
                   const std::string& path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return;
  const auto* i = n->as_integer();
  if (i == nullptr || i->get() < 0) {
    parse_failure(path, std::string("invalid type for key `") + key +
                            "`: expected a non-negative integer" + position_text(n->source()));
  }
  out = static_cast<std::uint64_t>(i->get());
}

void read_bool(const toml::table& t, const char* key, std::optional<bool>& out,
               const std::string& path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return;
  const auto* b = n->as_boolean();
  if (b == nullptr) {
    parse_failure(path, std::string("invalid type for key `") + key + "`: expected a boolean" +
                            position_text(n->source()));
  }
  out = b->get();
}

}  // namespace

const char* value_source_text(ValueSource source) {
  switch (source) {
    case ValueSource::kDefault:
      return "default";
    case ValueSource::kToml:
      return "toml";
    case ValueSource::kEnv:
      return "env";
    case ValueSource::kArg:
      return "arg";
  }
  return "default";
}

ServerConfig ServerConfig::from_text(std::string_view text, const std::string& path) {
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    parse_failure(path, std::string(e.description()) + position_text(e.source()));
  }
  ServerConfig c;
  read_text(doc, "listen", c.listen, path);
  read_text(doc, "http_listen", c.http_listen, path);
  read_text(doc, "data", c.data, path);
  read_text(doc, "default_db", c.default_db, path);
  read_text(doc, "memory_limit", c.memory_limit, path);
  read_text(doc, "auth", c.auth, path);
  read_unsigned(doc, "query_timeout", c.query_timeout, path);
  read_unsigned(doc, "slow_query_threshold", c.slow_query_threshold, path);
  read_unsigned(doc, "transaction_timeout", c.transaction_timeout, path);
  read_unsigned(doc, "idle_stream_timeout", c.idle_stream_timeout, path);
  read_unsigned(doc, "user_share_percent", c.user_share_percent, path);
  read_unsigned(doc, "admin_reserve_percent", c.admin_reserve_percent, path);
  read_text(doc, "checkpoint_log_size", c.checkpoint_log_size, path);
  read_unsigned(doc, "checkpoint_quiet_interval", c.checkpoint_quiet_interval, path);
  if (const toml::node* n = doc.get("allowed_ips")) {
    const auto* arr = n->as_array();
    std::vector<std::string> list;
    if (arr != nullptr) {
      for (const toml::node& e : *arr) {
        const auto* s = e.as_string();
        if (s == nullptr) {
          parse_failure(path, "invalid type for key `allowed_ips`: expected an array of strings" +
                                  position_text(e.source()));
        }
        list.push_back(s->get());
      }
    } else {
      parse_failure(path, "invalid type for key `allowed_ips`: expected an array of strings" +
                              position_text(n->source()));
    }
    c.allowed_ips = std::move(list);
  }
  read_bool(doc, "allow_drop_database", c.allow_drop_database, path);
  read_text(doc, "api_key", c.api_key, path);
  read_text(doc, "api_base", c.api_base, path);
  read_text(doc, "log_level", c.log_level, path);
  read_text(doc, "log_dir", c.log_dir, path);
  read_text(doc, "durability", c.durability, path);
  read_text(doc, "tls_cert", c.tls_cert, path);
  read_text(doc, "tls_key", c.tls_key, path);
  read_text(doc, "grpc_listen", c.grpc_listen, path);
  read_text(doc, "import_directory", c.import_directory, path);
  read_bool(doc, "allow_file_urls", c.allow_file_urls, path);
  read_bool(doc, "allow_outgoing_to_private", c.allow_outgoing_to_private, path);
  read_text(doc, "spatial_geocoder", c.spatial_geocoder, path);
  return c;
}

ServerConfig ServerConfig::from_file(const std::string& path) {
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw StartupError("failed to read config file " + path + ": " + e.code().message());
  }
  if (!is_valid_utf8(text)) {
    throw StartupError("failed to read config file " + path +
                       ": stream did not contain valid UTF-8");
  }
  return from_text(text, path);
}

namespace {

// Written once by take_secret_environment before other threads exist, only read after.
std::vector<std::pair<std::string, std::string>>& taken_secrets() {
  static std::vector<std::pair<std::string, std::string>> secrets;
  return secrets;
}

}  // namespace

void take_secret_environment() {
  for (const char* name : kSecretEnvironmentVariables) {
    if (auto value = platform::take_environment_variable(name)) {
      taken_secrets().emplace_back(name, std::move(*value));
    }
  }
}

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    for (const auto& [secret, value] : taken_secrets()) {
      if (secret == name) return value;
    }
    return platform::environment_variable(name);
  };
}

ConfigEffects process_effects() {
  return ConfigEffects{[](const std::string& line) {
                         std::fputs((line + "\n").c_str(), stderr);
                         std::fflush(stderr);
                       },
                       [](const std::string& name, const std::string& value) {
                         platform::set_environment_variable(name, value);
                       }};
}

std::vector<std::string> split_allowed_ips(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    out.emplace_back(trim_unicode_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string normalize_durability(const std::optional<std::string>& text,
                                 std::optional<std::string>* warning) {
  if (!text || *text == "snapshot") return "snapshot";
  const std::string& t = *text;
  if (t == "wal" || t == "WAL" || t == "full" || t == "true" || t == "1") return "wal";
  if (warning != nullptr) {
    *warning = "warning: unknown durability mode `" + t +
               "` \u2014 using `snapshot` (valid: snapshot, wal)";
  }
  return "snapshot";
}

std::optional<std::string> resolve_http_listen(const ServerConfig& config) {
  if (!config.http_listen) return std::string("0.0.0.0:7691");
  const std::string& t = *config.http_listen;
  if (t == "off" || t == "none" || t == "false" || t == "disabled") return std::nullopt;
  return t;
}

ResolvedConfig load_server_config_in(const Cli& cli, const std::string& default_file,
                                     const EnvLookup& env, const ConfigEffects& effects) {
  ResolvedConfig r;
  ServerConfig& c = r.config;
  if (cli.config) {
    c = ServerConfig::from_file(*cli.config);
    r.config_file = *cli.config;
  } else {
    std::error_code ec;
    (void)std::filesystem::status(default_file, ec);
    if (!ec && std::filesystem::exists(default_file, ec)) {
      logger("lumivale_server::startup").info("using config file: {}", default_file);
      c = ServerConfig::from_file(default_file);
      r.config_file = default_file;
    }
  }
  if (r.config_file) {
    if (c.listen) r.listen_source = ValueSource::kToml;
    if (c.http_listen) r.http_listen_source = ValueSource::kToml;
    if (c.data) r.data_source = ValueSource::kToml;
    if (c.auth) r.auth_source = ValueSource::kToml;
    if (c.memory_limit) r.memory_limit_source = ValueSource::kToml;
  }

  // A variable counts when it is set and valid UTF-8, the empty value included.
  const auto var = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && !is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
  const auto text_var = [&](const char* name, std::optional<std::string>& field,
                            ValueSource* source) {
    if (auto v = var(name)) {
      field = std::move(*v);
      if (source != nullptr) *source = ValueSource::kEnv;
    }
  };
  const auto number_var = [&](const char* name, std::optional<std::uint64_t>& field) {
    if (auto v = var(name)) {
      const auto n = parse_unsigned(*v);
      if (!n) throw StartupError(std::string("invalid ") + name + ": " + *v);
      field = n;
    }
  };
  text_var("LUMIVALE_LISTEN", c.listen, &r.listen_source);
  text_var("LUMIVALE_HTTP_LISTEN", c.http_listen, &r.http_listen_source);
  text_var("LUMIVALE_DATA", c.data, &r.data_source);
  text_var("LUMIVALE_DEFAULT_DB", c.default_db, nullptr);
  if (auto v = var("LUMIVALE_MEMORY_LIMIT")) {
    c.memory_limit = std::move(*v);
    r.memory_limit_source = ValueSource::kEnv;
  }
  text_var("LUMIVALE_AUTH", c.auth, &r.auth_source);
  number_var("LUMIVALE_QUERY_TIMEOUT", c.query_timeout);
  text_var("LUMIVALE_DURABILITY", c.durability, nullptr);
  number_var("LUMIVALE_SLOW_QUERY_THRESHOLD", c.slow_query_threshold);
  number_var("LUMIVALE_TRANSACTION_TIMEOUT", c.transaction_timeout);
  number_var("LUMIVALE_IDLE_STREAM_TIMEOUT", c.idle_stream_timeout);
  number_var("LUMIVALE_USER_SHARE_PERCENT", c.user_share_percent);
  number_var("LUMIVALE_ADMIN_RESERVE_PERCENT", c.admin_reserve_percent);
  text_var("LUMIVALE_CHECKPOINT_LOG_SIZE", c.checkpoint_log_size, nullptr);
  number_var("LUMIVALE_CHECKPOINT_QUIET_INTERVAL", c.checkpoint_quiet_interval);
  if (auto v = var("LUMIVALE_ALLOWED_IPS")) c.allowed_ips = split_allowed_ips(*v);
  const auto bool_var = [&](const char* name, std::optional<bool>& field) {
    if (auto v = var(name)) field = *v == "1" || *v == "true";
  };
  bool_var("LUMIVALE_ALLOW_DROP_DATABASE", c.allow_drop_database);
  bool_var("LUMIVALE_ALLOW_UNAUTHENTICATED_REMOTE", c.allow_unauthenticated_remote);
  text_var("LUMIVALE_API_KEY", c.api_key, nullptr);
  text_var("LUMIVALE_API_BASE", c.api_base, nullptr);
  text_var("LUMIVALE_LOG_LEVEL", c.log_level, nullptr);
  text_var("LUMIVALE_LOG_DIR", c.log_dir, nullptr);
  text_var("LUMIVALE_TLS_CERT", c.tls_cert, nullptr);
  text_var("LUMIVALE_TLS_KEY", c.tls_key, nullptr);
  text_var("LUMIVALE_GRPC_LISTEN", c.grpc_listen, nullptr);
  text_var("LUMIVALE_IMPORT_DIR", c.import_directory, nullptr);
  bool_var("LUMIVALE_ALLOW_FILE_URLS", c.allow_file_urls);
  bool_var("LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE", c.allow_outgoing_to_private);
  text_var("LUMIVALE_SPATIAL_GEOCODER", c.spatial_geocoder, nullptr);

  const auto arg = [](const std::optional<std::string>& given, std::optional<std::string>& field,
                      ValueSource* source) {
    if (!given) return;
    field = *given;
    if (source != nullptr) *source = ValueSource::kArg;
  };
  arg(cli.listen, c.listen, &r.listen_source);
  arg(cli.http_listen, c.http_listen, &r.http_listen_source);
  arg(cli.data, c.data, &r.data_source);
  arg(cli.default_db, c.default_db, nullptr);
  if (cli.memory_limit) {
    c.memory_limit = *cli.memory_limit;
    r.memory_limit_source = ValueSource::kArg;
  }
  arg(cli.auth, c.auth, &r.auth_source);
  if (cli.query_timeout) c.query_timeout = cli.query_timeout;
  if (cli.slow_query_threshold) c.slow_query_threshold = cli.slow_query_threshold;
  if (cli.transaction_timeout) c.transaction_timeout = cli.transaction_timeout;
  if (cli.idle_stream_timeout) c.idle_stream_timeout = cli.idle_stream_timeout;
  if (cli.user_share_percent) c.user_share_percent = cli.user_share_percent;
  if (cli.admin_reserve_percent) c.admin_reserve_percent = cli.admin_reserve_percent;
  arg(cli.checkpoint_log_size, c.checkpoint_log_size, nullptr);
  if (cli.checkpoint_quiet_interval) c.checkpoint_quiet_interval = cli.checkpoint_quiet_interval;
  if (cli.allowed_ips) c.allowed_ips = split_allowed_ips(*cli.allowed_ips);
  if (cli.allow_drop_database) c.allow_drop_database = true;
  if (cli.allow_unauthenticated_remote) c.allow_unauthenticated_remote = true;
  arg(cli.api_key, c.api_key, nullptr);
  arg(cli.api_base, c.api_base, nullptr);
  arg(cli.log_level, c.log_level, nullptr);
  arg(cli.log_dir, c.log_dir, nullptr);
  arg(cli.durability, c.durability, nullptr);
  arg(cli.tls_cert, c.tls_cert, nullptr);
  arg(cli.tls_key, c.tls_key, nullptr);
  arg(cli.grpc_listen, c.grpc_listen, nullptr);
  arg(cli.import_dir, c.import_directory, nullptr);

  std::optional<std::string> warning;
  c.durability = normalize_durability(c.durability, &warning);
  if (warning && effects.warn) effects.warn(*warning);
  // Written before any database opens and before other threads read the environment.
  if (effects.set_env) {
    effects.set_env("LUMIVALE_DURABILITY", *c.durability);
    if (cli.server_agent) effects.set_env("LUMIVALE_SERVER_AGENT", *cli.server_agent);
  }
  return r;
}

ResolvedConfig load_server_config(const Cli& cli, const EnvLookup& env,
                                  const ConfigEffects& effects) {
  return load_server_config_in(cli, "lumivale.toml", env, effects);
}

}  // namespace lumivale::server::startup
