// The server's run: configuration, limits, settings, databases, users, allow-list and TLS (the
// start-up), then the listeners, the banner, serving until a stop request, and the shutdown that
// saves every modified database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "server/startup/cli.h"
#include "server/startup/config.h"

namespace lumivale::server::startup {

enum class RunMode {
  kConsole,  // banner on standard output; Ctrl+C and SIGTERM stop
  kService,  // no banner; the service lines in the log; SIGTERM (or SIGINT) stops
};

// The settings SHOW SETTINGS lists; the seed credentials and the API key only as
// "<redacted>".
void register_server_settings(const ServerConfig& config);

// The memory step: the configured size, else default_memory_limit of physical memory, else none;
// set as the one process-wide limit that database loads, write transactions and queries obey.
// Throws StartupError "invalid memory_limit: <text>".
std::optional<std::uint64_t> apply_memory_limit(const ServerConfig& config);

// The file and network step: the import directory (configured, else "import" inside the data
// directory, beside a data file, or in the working directory without data), created when
// missing, becomes the one place statements read and write local files; outgoing fetches to
// private addresses are refused unless allowed. Returns the directory, absolute. Throws
// StartupError "cannot create the import directory <path>: <reason>".
std::filesystem::path apply_external_access(const ServerConfig& config);

// Runs the server to its end. Returns after a graceful shutdown; throws StartupError (or the
// storage error) when a start-up step or the shutdown save fails. Once databases are open, the
// shutdown save runs before any later error is thrown.
void run_server(const Cli& cli, RunMode mode = RunMode::kConsole);

}  // namespace lumivale::server::startup
