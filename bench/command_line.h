// The benchmark's command line: the options, their checks, help and version.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

namespace lumivale::bench {

inline constexpr const char* kBenchVersion = "0.8.2";
inline constexpr const char* kDefaultDownloadDir = "benchmarks/data/dataset_cache";
inline constexpr const char* kDefaultDatasetUrl = "https://data.lumivale.dev/benchmark";

struct Cli {
  std::string variant = "small";
  double duration = 10.0;  // seconds, finite, from 0 up to (not including) 2^64
  std::uint32_t warmup = 3;
  std::uint32_t concurrency = 1;
  std::optional<std::string> groups;
  bool list_queries = false;
  std::string host = "127.0.0.1";
  std::uint16_t port = 7690;
  std::optional<std::string> auth;
  std::optional<std::uint32_t> server_pid;
  std::optional<std::string> output;
  std::optional<std::string> import;    // a script path, or a variant to download first
  std::optional<std::string> download;  // a variant
  std::string format = "cypher";
  std::optional<std::string> download_dir;  // the modes use kDefaultDownloadDir without one
  std::string dataset_url = kDefaultDatasetUrl;
};

// Fills `cli` from the arguments. Returns the exit status when the program ends here: 0 after the
// help (on `out`) or the version (on `out`), 2 after a usage error (on `err`); none to go on.
std::optional<int> parse_command_line(int argc, const char* const* argv, Cli& cli,
                                      std::ostream& out, std::ostream& err);

// "user:password" split at the first colon; a value without one is the user with an empty
// password. None without a value.
std::optional<std::pair<std::string, std::string>> parse_auth(
    const std::optional<std::string>& auth);

// The user and password the connections log on with: --auth, else the environment variable
// LUMIVALE_BENCH_AUTH in the same form (keeps the password out of the process list), else both
// empty.
std::pair<std::string, std::string> credentials(const Cli& cli);

}  // namespace lumivale::bench
