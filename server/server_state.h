// The state the Bolt listener and every Bolt connection share: the listen address, the database
// registry, the user catalogue and the file it is stored in, the IP allow-list and the TLS set-up;
// and the per-query limits start-up sets once for every front end.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/bolt/allow_list.h"

namespace boost::asio::ssl {
class context;
}

namespace lumivale::server {

namespace registry {
class DatabaseRegistry;
}
namespace auth {
class SharedAuthCatalog;
}

using AllowList = std::vector<bolt::IpNetwork>;

// The per-query time-out and the slow-query threshold: set once by start-up (a later set changes
// nothing), read by the query front ends. None means no limit, respectively no slow-query log.
void init_query_timeout(std::optional<std::chrono::milliseconds> timeout);
std::optional<std::chrono::milliseconds> query_timeout();
void init_slow_query_threshold(std::optional<std::chrono::milliseconds> threshold);
std::optional<std::chrono::milliseconds> slow_query_threshold();

// Shared by reference counting among the listener and its connections; start-up fills every
// field before the listener starts.
struct ServerState {
  std::string listen_address;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  // The one user catalogue every front end shares.
  std::shared_ptr<auth::SharedAuthCatalog> users;
  // The database file the user catalogue is written into after user changes; none in memory.
  std::optional<std::filesystem::path> catalogue_file;
  // Empty: every peer is allowed.
  std::shared_ptr<const AllowList> allowlist = std::make_shared<const AllowList>();
  // Present when Bolt is served over TLS (shared with HTTP).
  std::shared_ptr<boost::asio::ssl::context> tls;
};

// A state with the given registry and listen address, an empty user catalogue, an empty
// allow-list, no catalogue file and no TLS.
std::shared_ptr<ServerState> build_server_state(
    std::shared_ptr<registry::DatabaseRegistry> registry, std::string listen_address);

}  // namespace lumivale::server
