#include "server/startup/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "server/program_version.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

enum class Kind { kText, kUnsigned, kSwitch };

struct OptionSpec {
  const char* name;        // long name without the dashes
  const char* value_name;  // empty for switches
  Kind kind;
  const char* help;
};

// The table the help lists, in its order.
constexpr OptionSpec kOptions[] = {
    {"config", "CONFIG", Kind::kText, "Path to configuration file (TOML)"},
    {"listen", "LISTEN", Kind::kText, "Bolt protocol listen address [default: 0.0.0.0:7690]"},
    {"http-listen", "HTTP_LISTEN", Kind::kText,
     "HTTP API and WebSocket listen address [default: 0.0.0.0:7691, use \"none\" to disable]"},
    {"data", "DATA", Kind::kText, "Path to .lmvb file or directory of .lmvb files"},
    {"default-db", "DEFAULT_DB", Kind::kText, "Default database name [default: lumivale]"},
    {"memory-limit", "MEMORY_LIMIT", Kind::kText, "Memory limit (e.g. 4GB, 512MB)"},
    {"auth", "AUTH", Kind::kText, "Seed admin credentials (user:pass)"},
    {"query-timeout", "QUERY_TIMEOUT", Kind::kUnsigned, "Query timeout in milliseconds"},
    {"slow-query-threshold", "SLOW_QUERY_THRESHOLD", Kind::kUnsigned,
     "Slow query logging threshold in milliseconds"},
    {"transaction-timeout", "TRANSACTION_TIMEOUT", Kind::kUnsigned,
     "Longest an explicit transaction stays open, in milliseconds (0: unlimited) [default: "
     "60000]"},
    {"idle-stream-timeout", "IDLE_STREAM_TIMEOUT", Kind::kUnsigned,
     "Result stream closed after this many milliseconds without a PULL (0: never) [default: "
     "60000]"},
    {"user-share-percent", "USER_SHARE_PERCENT", Kind::kUnsigned,
     "Most of each listener's logged-on connections and of the gRPC calls in flight one user "
     "holds, in percent [default: 75]"},
    {"admin-reserve-percent", "ADMIN_RESERVE_PERCENT", Kind::kUnsigned,
     "Part of each listener's logged-on connections and of the gRPC calls in flight that only "
     "administrators take, in percent [default: 10]"},
    {"allowed-ips", "ALLOWED_IPS", Kind::kText, "IP allowlist (comma-separated CIDR ranges)"},
    {"allow-drop-database", "", Kind::kSwitch, "Allow DROP DATABASE via Studio and HTTP API"},
    {"allow-unauthenticated-remote", "", Kind::kSwitch,
     "Serve clients on other hosts while no user exists (unsafe: nobody logs on)"},
    {"api-key", "API_KEY", Kind::kText,
     "API key for HTTP API authentication (auto-generated if not set)"},
    {"api-base", "API_BASE", Kind::kText,
     "Base URL of the Lumivale service the HTTP relay routes forward to [default: "
     "https://api.lumivale.dev]"},
    {"log-level", "LOG_LEVEL", Kind::kText, "Log level (trace, debug, info, warn, error)"},
    {"log-dir", "LOG_DIR", Kind::kText,
     "Directory for log files (daily rotation, e.g. lumivale.log.2026-03-13)"},
    {"durability", "MODE", Kind::kText,
     "Durability mode: snapshot (default) or wal (per-commit durability)"},
    {"checkpoint-log-size", "SIZE", Kind::kText,
     "Under wal, save a database on its own once its redo log grows this far past its file (e.g. "
     "256MB; 0: never) [default: 256MB]"},
    {"checkpoint-quiet-interval", "MS", Kind::kUnsigned,
     "Under wal, save a database on its own once its redo log has waited this many milliseconds "
     "without a commit (0: never) [default: 60000]"},
    {"server-agent", "AGENT", Kind::kText,
     "Override the Bolt server agent announced to clients, a compatibility and debugging aid "
     "[default: Lumivale/0.8.2]"},
    {"tls-cert", "TLS_CERT", Kind::kText, "TLS certificate path"},
    {"tls-key", "TLS_KEY", Kind::kText, "TLS private key path"},
    {"grpc-listen", "GRPC_LISTEN", Kind::kText, "gRPC listen address [default: 0.0.0.0:50051]"},
    {"import-dir", "IMPORT_DIR", Kind::kText,
     "Directory that LOAD CSV and the file procedures read and write in [default: "
     "<data directory>/import]"},
    {"service-install", "", Kind::kSwitch, "Install as a systemd service"},
    {"service-uninstall", "", Kind::kSwitch, "Uninstall the systemd service"},
    {"service", "", Kind::kSwitch, "Run as a service (used by the service manager)"},
};

constexpr char kVersionNotice[] =
    "Lumivale graph database server; see README.md for what is served.";

const OptionSpec* find_option(std::string_view long_name) {
  for (const auto& o : kOptions) {
    if (long_name == o.name) return &o;
  }
  return nullptr;
}

std::string option_display(const OptionSpec& o) {
  std::string s = "--";
  s += o.name;
  if (o.kind != Kind::kSwitch) {
    s += " <";
    s += o.value_name;
    s += '>';
  }
  return s;
}

std::string usage_tail(const std::string& program) {
  return "\n\nUsage: " + program + " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

CliOutcome usage_error(const std::string& program, const std::string& message) {
  CliOutcome out;
  out.err = message + usage_tail(program);
  out.exit_status = 2;
  return out;
}

// The reason an unsigned value is refused, in the parser's words.
std::string unsigned_error(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return "cannot parse integer from empty string";
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  return "number too large to fit in target type";
}

}  // namespace

std::string cli_help(const std::string& program) {
  std::string out;
  out += std::string(kProgramName) + " " + kProgramVersion + "\n\n";
  out += "Lumivale graph database server\n\n";
  out += "Usage: " + program + " [OPTIONS]\n\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& o : kOptions) {
    rows.emplace_back((std::string(o.name) == "config" ? "-c, " : "    ") + option_display(o),
                      o.help);
  }
  rows.emplace_back("-h, --help", "Print help");
  rows.emplace_back("-V, --version", "Print version");
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  for (const auto& r : rows) {
    out += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  }
  return out;
}

CliOutcome parse_cli(const std::string& program, const std::vector<std::string>& raw_args) {
  // Our own pass first: switches take no "=value", and "--option=" is an empty value (the
  // library would call it missing).
  std::vector<std::string> args;
  for (const auto& a : raw_args) {
    if (a == "--") {
      args.push_back(a);
      continue;
    }
    if (a.starts_with("--")) {
      const auto eq = a.find('=');
      if (eq != std::string::npos) {
        const std::string name = a.substr(2, eq - 2);
        const OptionSpec* o = find_option(name);
        if (o != nullptr && o->kind == Kind::kSwitch) {
          return usage_error(program, "unexpected value '" + a.substr(eq + 1) + "' for '--" + name +
                                          "' found; no more were expected");
        }
        if (o != nullptr && eq + 1 == a.size()) {
          args.push_back("--" + name);
          args.emplace_back();
          continue;
        }
      }
    }
    args.push_back(a);
  }

  CLI::App app{"Lumivale graph database server", kProgramName};
  app.set_help_flag();
  app.allow_extras(false);
  bool help = false, version = false;
  std::vector<std::optional<std::string>> texts(std::size(kOptions));
  std::vector<bool> switches(std::size(kOptions), false);
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const auto& o = kOptions[i];
    const std::string flags =
        (std::string(o.name) == "config" ? "-c,--" : "--") + std::string(o.name);
    if (o.kind == Kind::kSwitch) {
      app.add_flag_callback(
          flags, [&switches, i] { switches[i] = true; }, o.help);
    } else {
      // A repeated option takes its last value, so a later argument overrides an earlier one
      // (`make run RUN_ARGS='--listen 0.0.0.0:7690'`).
      app.add_option(flags, texts[i], o.help)
          ->type_name(o.value_name)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  app.add_flag("-h,--help", help, "Print help");
  app.add_flag("-V,--version", version, "Print version");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ExtrasError&) {
    const auto extras = app.remaining();
    return usage_error(program, "unexpected argument '" +
                                    (extras.empty() ? std::string() : extras.front()) + "' found");
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    const auto colon = what.find(':');
    std::string name = colon == std::string::npos ? std::string() : what.substr(0, colon);
    while (name.starts_with('-')) name.erase(0, 1);
    const OptionSpec* o = find_option(name);
    if (o == nullptr && name == "c") o = find_option("config");
    if (o != nullptr && what.find("missing") != std::string::npos) {
      return usage_error(
          program, "a value is required for '" + option_display(*o) + "' but none was supplied");
    }
    if (o != nullptr && what.find("At Most") != std::string::npos) {
      return usage_error(program,
                         "the argument '" + option_display(*o) + "' cannot be used multiple times");
    }
    return usage_error(program, what);
  }

  if (help) return CliOutcome{std::nullopt, cli_help(program), {}, 0};
  if (version) {
    return CliOutcome{
        std::nullopt,
        std::string(kProgramName) + " " + kProgramVersion + "\n" + kVersionNotice + "\n",
        {},
        0};
  }

  Cli cli;
  std::vector<std::optional<std::uint64_t>> numbers(std::size(kOptions));
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const auto& o = kOptions[i];
    if (o.kind != Kind::kUnsigned || !texts[i]) continue;
    const auto value = parse_unsigned(*texts[i]);
    if (!value) {
      return usage_error(program, "invalid value '" + *texts[i] + "' for '" + option_display(o) +
                                      "': " + unsigned_error(*texts[i]));
    }
    numbers[i] = value;
  }
  const auto number = [&](std::string_view name) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      if (name == kOptions[i].name) return numbers[i];
    }
    std::abort();
  };
  const auto text = [&](std::string_view name) -> std::optional<std::string>& {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      if (name == kOptions[i].name) return texts[i];
    }
    std::abort();
  };
  const auto flag = [&](std::string_view name) {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      if (name == kOptions[i].name) return static_cast<bool>(switches[i]);
    }
    std::abort();
  };
  cli.config = text("config");
  cli.listen = text("listen");
  cli.http_listen = text("http-listen");
  cli.data = text("data");
  cli.default_db = text("default-db");
  cli.memory_limit = text("memory-limit");
  cli.auth = text("auth");
  cli.query_timeout = number("query-timeout");
  cli.slow_query_threshold = number("slow-query-threshold");
  cli.transaction_timeout = number("transaction-timeout");
  cli.idle_stream_timeout = number("idle-stream-timeout");
  cli.user_share_percent = number("user-share-percent");
  cli.admin_reserve_percent = number("admin-reserve-percent");
  cli.allowed_ips = text("allowed-ips");
  cli.allow_drop_database = flag("allow-drop-database");
  cli.allow_unauthenticated_remote = flag("allow-unauthenticated-remote");
  cli.api_key = text("api-key");
  cli.api_base = text("api-base");
  cli.log_level = text("log-level");
  cli.log_dir = text("log-dir");
  cli.durability = text("durability");
  cli.checkpoint_log_size = text("checkpoint-log-size");
  cli.checkpoint_quiet_interval = number("checkpoint-quiet-interval");
  cli.server_agent = text("server-agent");
  cli.tls_cert = text("tls-cert");
  cli.tls_key = text("tls-key");
  cli.grpc_listen = text("grpc-listen");
  cli.import_dir = text("import-dir");
  cli.service_install = flag("service-install");
  cli.service_uninstall = flag("service-uninstall");
  cli.service = flag("service");
  return CliOutcome{std::move(cli), {}, {}, 0};
}

Cli cli_command(int argc, char** argv) {
  std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  if (program.empty()) program = kProgramName;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CliOutcome outcome = parse_cli(program, args);
  if (outcome.cli) return std::move(*outcome.cli);
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(outcome.exit_status);
}

}  // namespace lumivale::server::startup
