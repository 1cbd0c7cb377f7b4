// The preparing modes: --download puts the dataset into the cache directory; --import loads a
// Cypher script into the server (downloading it first when a variant is named), after making
// sure the two User indexes exist.
#pragma once

#include <string>

#include "bench/command_line.h"
#include "server/asio.h"

namespace lumivale::bench {

// Ends the process with status 1 on an unknown format or a failed download.
void run_download_mode(const Cli& cli);

// Ends the process with status 1 on a failed download, connection or import.
boost::asio::awaitable<void> run_import_mode(const Cli& cli, std::string user,
                                             std::string password);

}  // namespace lumivale::bench
