#include "bench/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string_view>

namespace lumivale::bench {
namespace {

constexpr const char* kName = "lumivale-bench";

// Numbers arrive as text and are checked here, so a sign, a range and a refusal all read the same
// for every option.
struct RawValues {
  std::string variant = "small";
  std::string duration = "10";
  std::string warmup = "3";
  std::string concurrency = "1";
  std::string groups;
  bool list_queries = false;
  std::string host = "127.0.0.1";
  std::string port = "7690";
  std::string auth;
  std::string server_pid;
  std::string output;
  std::string import;
  std::string download;
  std::string format = "cypher";
  std::string download_dir;
  std::string dataset_url = kDefaultDatasetUrl;
};

struct Command {
  CLI::App app;
  RawValues values;
  CLI::Option* groups = nullptr;
  CLI::Option* auth = nullptr;
  CLI::Option* server_pid = nullptr;
  CLI::Option* output = nullptr;
  CLI::Option* import = nullptr;
  CLI::Option* download = nullptr;
  CLI::Option* download_dir = nullptr;

  Command() : app(std::string(kName) + " " + kBenchVersion + "\n\nLumivale benchmark and import tool", kName) {
    app.set_version_flag("-V,--version", std::string(kName) + " " + kBenchVersion, "Print version");
    app.set_help_flag("-h,--help", "Print help");
    RawValues& v = values;
    const auto add = [this](const char* name, std::string& into, const char* value_name,
                            std::string help, const char* fallback = nullptr) {
      if (fallback != nullptr) help += std::string(" [default: ") + fallback + "]";
      return app.add_option(name, into, help)
          ->type_name(value_name)
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    };
    add("--variant", v.variant, "VARIANT",
        "Dataset variant: small (10k), medium (100k), large (1.6M vertices)", "small");
    add("--duration", v.duration, "DURATION", "Measurement duration per query (seconds)", "10");
    add("--warmup", v.warmup, "WARMUP", "Warmup iterations per query", "3");
    add("--concurrency", v.concurrency, "CONCURRENCY", "Number of concurrent workers", "1");
    groups = add("--groups", v.groups, "GROUPS",
                 "Comma-separated query groups or names (groups: read, expansion, scan, aggregate, "
                 "shortest_path, update, write)");
    app.add_flag("--list-queries", v.list_queries,
                 "List all available queries and groups, then exit");
    add("--host", v.host, "HOST", "Bolt server hostname", "127.0.0.1");
    add("--port", v.port, "PORT", "Bolt port", "7690");
    auth = add("--auth", v.auth, "AUTH", "Auth as user:password");
    server_pid = add("--server-pid", v.server_pid, "SERVER_PID",
                     "Server PID for resource profiling (auto-detected if omitted)");
    output = add("-o,--output", v.output, "OUTPUT", "Output JSON file path");
    import = add("--import", v.import, "IMPORT", "Import a .cypher file and exit (no benchmarking)");
    download = add("--download", v.download, "DOWNLOAD",
                   "Download social-graph dataset and exit (variant: small, medium, large)");
    add("--format", v.format, "FORMAT",
        "Download format: cypher (for import over Bolt) or csv (for bulk CSV import)", "cypher");
    download_dir = add("--download-dir", v.download_dir, "DOWNLOAD_DIR",
                       std::string("Output directory for downloaded datasets [default: ") +
                           kDefaultDownloadDir + "]");
    add("--dataset-url", v.dataset_url, "URL", "Base URL of the dataset host", kDefaultDatasetUrl);
    // Negative numbers are values, not options ("--warmup -1" is refused by its range).
    app.allow_extras(false);
  }
};

int usage_error(std::ostream& err, const std::string& message) {
  err << "error: " << message << "\n\n"
      << "Usage: " << kName << " [OPTIONS]\n\n"
      << "For more information, try '--help'.\n";
  return 2;
}

std::string value_error(std::string_view option, std::string_view value_name,
                        std::string_view value, std::string_view why) {
  return "invalid value '" + std::string(value) + "' for '" + std::string(option) + " <" +
         std::string(value_name) + ">': " + std::string(why);
}

// A decimal integer with an optional sign, within [0, max].
template <class T>
std::optional<std::string> parse_unsigned(std::string_view text, std::string_view option,
                                          std::string_view value_name, T& into) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return value_error(option, value_name, text, "invalid digit found in string");
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      v > std::numeric_limits<T>::max()) {
    return value_error(option, value_name, text, "number too large to fit in target type");
  }
  if (negative && v != 0) {
    return value_error(option, value_name, text, "number too small to fit in target type");
  }
  into = static_cast<T>(v);
  return std::nullopt;
}

// Seconds as a time span: finite and from 0 up to (not including) 2^64.
std::optional<std::string> parse_duration(std::string_view text, double& into) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (body.empty() || ec == std::errc::invalid_argument || end != body.data() + body.size()) {
    return value_error("--duration", "DURATION", text, "invalid float literal");
  }
  // Out-of-range literals are infinities (or zero) as far as the range check below is concerned.
  if (ec == std::errc::result_out_of_range) v = std::fabs(v) < 1 ? 0.0 : HUGE_VAL;
  if (!std::isfinite(v) || v < 0 || v >= 18446744073709551616.0) {
    return std::string("--duration must be a finite number of seconds from 0");
  }
  into = v;
  return std::nullopt;
}

}  // namespace

std::optional<int> parse_command_line(int argc, const char* const* argv, Cli& cli,
                                      std::ostream& out, std::ostream& err) {
  Command command;
  try {
    command.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << command.app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(err, e.what());
  }
  for (const CLI::Option* option : command.app.get_options()) {
    if (option->count() > 1) {
      return usage_error(err,
                         "the argument '" + option->get_name() + "' cannot be used multiple times");
    }
  }
  RawValues& v = command.values;
  Cli parsed;
  std::optional<std::string> problem = parse_duration(v.duration, parsed.duration);
  if (!problem) problem = parse_unsigned(v.warmup, "--warmup", "WARMUP", parsed.warmup);
  if (!problem) {
    problem = parse_unsigned(v.concurrency, "--concurrency", "CONCURRENCY", parsed.concurrency);
  }
  if (!problem) problem = parse_unsigned(v.port, "--port", "PORT", parsed.port);
  if (!problem && command.server_pid->count() > 0) {
    std::uint32_t pid = 0;
    problem = parse_unsigned(v.server_pid, "--server-pid", "SERVER_PID", pid);
    parsed.server_pid = pid;
  }
  if (problem) return usage_error(err, *problem);
  parsed.variant = std::move(v.variant);
  if (command.groups->count() > 0) parsed.groups = std::move(v.groups);
  parsed.list_queries = v.list_queries;
  parsed.host = std::move(v.host);
  if (command.auth->count() > 0) parsed.auth = std::move(v.auth);
  if (command.output->count() > 0) parsed.output = std::move(v.output);
  if (command.import->count() > 0) parsed.import = std::move(v.import);
  if (command.download->count() > 0) parsed.download = std::move(v.download);
  parsed.format = std::move(v.format);
  if (command.download_dir->count() > 0) parsed.download_dir = std::move(v.download_dir);
  parsed.dataset_url = std::move(v.dataset_url);
  cli = std::move(parsed);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_auth(
    const std::optional<std::string>& auth) {
  if (!auth) return std::nullopt;
  const std::size_t colon = auth->find(':');
  if (colon == std::string::npos) return std::pair{*auth, std::string()};
  return std::pair{auth->substr(0, colon), auth->substr(colon + 1)};
}

std::pair<std::string, std::string> credentials(const Cli& cli) {
  std::optional<std::string> auth = cli.auth;
  if (!auth) {
    if (const char* env = std::getenv("LUMIVALE_BENCH_AUTH"); env != nullptr) auth = env;
  }
  if (auto pair = parse_auth(auth)) return std::move(*pair);
  return {};
}

}  // namespace lumivale::bench
