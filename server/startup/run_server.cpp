#include "server/startup/run_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "cypher/settings/settings.h"
#include "platform/console.h"
#include "platform/process.h"
#include "server/asio.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/auth_error.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/log.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"
#include "server/server_state.h"
#include "server/startup/allowlist.h"
#include "server/startup/banner.h"
#include "server/startup/config.h"
#include "server/startup/tls.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

spdlog::logger& startup_log() {
  static spdlog::logger& l = logger("lumivale_server::startup");
  return l;
}
spdlog::logger& service_log() {
  static spdlog::logger& l = logger("lumivale_server::service");
  return l;
}

std::string configured_text(const std::optional<std::string>& v) { return v.value_or(""); }

void register_server_settings(const ServerConfig& c) {
  using cypher::settings::register_setting;
  register_setting("server.bolt.listen_address", configured_text(c.listen), "0.0.0.0:7690",
                   "Bolt protocol listen address.");
  register_setting("server.http.listen_address", configured_text(c.http_listen), "0.0.0.0:7691",
                   "HTTP API / WebSocket listen address (\"none\" disables).");
  register_setting("server.directories.data", configured_text(c.data), "",
                   "Data directory or .lmvb file the databases load from.");
  register_setting("server.default_database", configured_text(c.default_db), "lumivale",
                   "Database selected when a session names none.");
  register_setting("server.memory.limit", configured_text(c.memory_limit), "90% of system RAM",
                   "Memory budget for graph data and query execution.");
  register_setting("db.transaction.timeout",
                   c.query_timeout ? std::to_string(*c.query_timeout) : "", "",
                   "Per-query timeout in milliseconds (empty = unlimited).");
  register_setting("db.logs.query.threshold",
                   c.slow_query_threshold ? std::to_string(*c.slow_query_threshold) : "", "",
                   "Slow-query log threshold in milliseconds.");
  register_setting("server.databases.allow_drop",
                   c.allow_drop_database ? (*c.allow_drop_database ? "true" : "false") : "",
                   "false", "Whether DROP DATABASE (and the Studio delete button) is permitted.");
  register_setting("server.auth.enabled", c.auth && !c.auth->empty() ? "<redacted>" : "", "",
                   "Authentication mode.");
  register_setting("server.api_key", c.api_key && !c.api_key->empty() ? "<redacted>" : "", "",
                   "HTTP API key (redacted).");
}

// The memory limit in bytes, none for no limit.
std::optional<std::uint64_t> resolve_memory_limit(const ServerConfig& c) {
  if (c.memory_limit) {
    const auto bytes = parse_memory_size(*c.memory_limit);
    if (!bytes) throw StartupError("invalid memory_limit: " + *c.memory_limit);
    startup_log().info("memory limit set to {} bytes ({})", *bytes, *c.memory_limit);
    return bytes;
  }
  const std::uint64_t total = platform::total_physical_memory_bytes();
  if (total == 0) {
    startup_log().warn("could not detect system memory, running without memory limit");
    return std::nullopt;
  }
  const std::uint64_t limit = total / 10 * 9;
  startup_log().debug("no memory limit set, defaulting to 90% of system RAM ({} / {} bytes)",
                      format_byte_size(limit), format_byte_size(total));
  return limit;
}

// The registry of step 5 and what it hands to the users step.
struct OpenedDatabases {
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::vector<std::uint8_t> catalogue_bytes;
  std::optional<fs::path> catalogue_file;
};

void log_loaded(const core::Database& db, std::optional<std::uint64_t> limit) {
  const core::GraphStore& g = const_cast<core::Database&>(db).shared().graph();
  const std::uint64_t estimate = g.memory_estimate();
  startup_log().info("loaded {} nodes, {} edges from disk (estimated {} bytes)", g.node_count(),
                     g.edge_count(), estimate);
  if (limit && estimate > *limit) {
    startup_log().warn("loaded graph uses {} bytes, exceeding memory limit of {} bytes", estimate,
                       *limit);
  }
}

OpenedDatabases open_server_databases(const ServerConfig& c, std::optional<std::uint64_t> limit,
                                      const std::string& default_name) {
  OpenedDatabases out;
  if (!c.data) {
    out.registry = registry::DatabaseRegistry::in_memory(
        default_name, std::make_shared<core::SharedGraph>(core::GraphStore(), limit));
    return out;
  }
  const fs::path path = *c.data;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    startup_log().info("scanning directory {} for databases", path.string());
    auto opened = registry::open_databases(path, default_name, limit);
    out.registry = std::move(opened.registry);
    out.catalogue_bytes = std::move(opened.user_catalog);
    if (auto handle = out.registry->default_database()) out.catalogue_file = handle->path();
    return out;
  }
  if (fs::is_regular_file(path, ec) || path.extension() == ".lmvb") {
    startup_log().info("opening database at {}", path.string());
  } else {
    startup_log().info("database path {} does not exist, will create on shutdown", path.string());
  }
  // A path that does not exist opens as an empty database, written there at the first save.
  auto db = core::open_database_file(path, core::durability_wal_from_env());
  log_loaded(*db, limit);
  out.catalogue_bytes = db->user_catalog();
  out.catalogue_file = path;
  out.registry = registry::DatabaseRegistry::with_file(default_name, std::move(db));
  return out;
}

// Step 7: the stored catalogue (an unreadable one stops start-up rather than turning
// authentication off), then the seed user, stored at once so that a killed server keeps it.
std::shared_ptr<auth::SharedAuthCatalog> prepare_users(const ServerConfig& c,
                                                       const OpenedDatabases& dbs) {
  auth::AuthCatalog catalog;
  if (!dbs.catalogue_bytes.empty()) {
    try {
      catalog = auth::AuthCatalog::from_bytes(dbs.catalogue_bytes);
    } catch (const auth::AuthError& e) {
      throw StartupError("stored user catalogue in " +
                         (dbs.catalogue_file ? dbs.catalogue_file->string() : std::string("?")) +
                         " cannot be read: " + e.what());
    }
    startup_log().info("loaded auth catalog with {} users from disk", catalog.list_users().size());
  }
  if (c.auth) {
    const auto colon = c.auth->find(':');
    if (colon == std::string::npos) throw StartupError("auth must be in user:pass format");
    if (!catalog.empty()) {
      startup_log().info("auth catalog already has users, ignoring auth seed");
    } else {
      const std::string name = c.auth->substr(0, colon);
      try {
        catalog.add_user(name, std::string_view(*c.auth).substr(colon + 1), auth::Role::ADMIN);
      } catch (const auth::AuthError& e) {
        throw StartupError(std::string("failed to seed admin user: ") + e.what());
      }
      startup_log().info("seeded admin user '{}' from auth config", name);
      if (auto handle = dbs.registry->default_database(); handle && handle->database()) {
        handle->database()->write_user_catalogue(catalog.to_bytes());
      }
    }
  }
  if (catalog.empty()) {
    startup_log().debug("no users configured \u2014 authentication disabled (open access)");
  }
  return auth::SharedAuthCatalog::create(std::move(catalog));
}

// Host and port of a listen text: "0.0.0.0:7690", "[::1]:7690", "localhost:7690".
tcp::acceptor bind_listener(boost::asio::io_context& io, const std::string& address) {
  const auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) throw StartupError("could not resolve to any address");
  boost::system::error_code last;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(io);
    acceptor.open(entry.endpoint().protocol(), last);
    if (last) continue;
    acceptor.set_option(tcp::acceptor::reuse_address(true), last);
    acceptor.bind(entry.endpoint(), last);
    if (last) continue;
    acceptor.listen(boost::asio::socket_base::max_listen_connections, last);
    if (last) continue;
    return acceptor;
  }
  throw StartupError(last.message() + " (os error " + std::to_string(last.value()) + ")");
}

// What ends serving: a stop request (its signal number) or the end of the accept loop.
class StopWaiter {
 public:
  void request(int signal_number) {
    std::lock_guard lock(mutex_);
    if (!signal_) signal_ = signal_number;
    cv_.notify_all();
  }
  int wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return signal_.has_value(); });
    return *signal_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<int> signal_;
};

constexpr int kSigInt = 2;

// The shutdown save: the catalogue (empty bytes without users) goes with the default database.
void save_databases(registry::DatabaseRegistry& registry, const auth::SharedAuthCatalog& users) {
  std::vector<std::uint8_t> bytes;
  if (users.user_count() > 0) bytes = users.to_bytes();
  for (const auto& entry : registry.list_databases()) {
    const auto handle = registry.get(entry.name);
    if (handle && handle->modified() && !handle->read_only() && handle->path()) {
      startup_log().info("saving database '{}' to {}", entry.name, handle->path()->string());
    }
  }
  registry.save_all(bytes);
}

}  // namespace

std::optional<std::uint64_t> apply_memory_limit(const ServerConfig& config) {
  const auto limit = resolve_memory_limit(config);
  core::set_memory_limit(limit.value_or(0));
  return limit;
}

void run_server(const Cli& cli, RunMode mode) {
  // Start-up: each step runs once, in order; a failing step ends the run with its error and
  // everything built so far is released by ownership (locks and listeners included).
  ResolvedConfig rc = load_server_config(cli);
  const ServerConfig& c = rc.config;
  register_server_settings(c);
  const std::string bolt_address = c.listen.value_or("0.0.0.0:7690");

  const std::optional<std::uint64_t> limit = apply_memory_limit(c);
  const std::string default_db = c.default_db.value_or("lumivale");

  OpenedDatabases dbs = open_server_databases(c, limit, default_db);
  auto users = prepare_users(c, dbs);

  init_query_timeout(c.query_timeout ? std::optional(std::chrono::milliseconds(*c.query_timeout))
                                     : std::nullopt);
  if (c.query_timeout) startup_log().info("query timeout set to {}ms", *c.query_timeout);
  init_slow_query_threshold(c.slow_query_threshold
                                ? std::optional(std::chrono::milliseconds(*c.slow_query_threshold))
                                : std::nullopt);
  if (c.slow_query_threshold) {
    startup_log().info("slow query logging threshold set to {}ms", *c.slow_query_threshold);
  }

  auto state = build_server_state(dbs.registry, bolt_address);
  state->users = users;
  state->catalogue_file = dbs.catalogue_file;
  if (c.allowed_ips) {
    std::string joined;
    for (std::size_t i = 0; i < c.allowed_ips->size(); ++i) {
      if (i > 0) joined += ',';
      joined += (*c.allowed_ips)[i];
    }
    try {
      state->allowlist = std::make_shared<const AllowList>(parse_allowed_ips(joined));
    } catch (const AllowlistError& e) {
      throw StartupError(std::string("invalid allowed_ips: ") + e.what());
    }
    startup_log().info("IP allowlist active: {} ranges configured", state->allowlist->size());
  }
  if (c.tls_cert && c.tls_key) {
    state->tls = load_tls_config(*c.tls_cert, *c.tls_key);
    startup_log().info("TLS enabled with cert={} key={}", *c.tls_cert, *c.tls_key);
  }

  // Serving. The listeners and connections run on a small pool of I/O threads; this thread waits
  // for the stop request.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  tcp::acceptor bolt = bind_listener(io, bolt_address);
  const auto bolt_endpoint = bolt.local_endpoint();

  StopWaiter waiter;
  std::atomic<bool> shutting_down{false};
  std::unique_ptr<platform::StopHook> hook;
  try {
    hook = std::make_unique<platform::StopHook>([&](int signal_number) {
      if (shutting_down.load()) {
        startup_log().info("shutdown in progress, saving databases");
        return;
      }
      waiter.request(signal_number);
    });
  } catch (const std::exception& e) {
    throw StartupError(std::string("cannot install the stop handler: ") + e.what());
  }

  std::vector<std::thread> io_threads;
  const unsigned io_count = std::max(2u, std::min(platform::processor_count(), 8u));
  for (unsigned i = 0; i < io_count; ++i) io_threads.emplace_back([&io] { io.run(); });
  const auto stop_io = [&] {
    work.reset();
    io.stop();
    for (auto& t : io_threads) t.join();
    io_threads.clear();
  };

  if (mode == RunMode::kConsole) {
    BannerInput banner;
    banner.bolt = {bolt_endpoint.address().to_string(), bolt_endpoint.port()};
    for (const auto& entry : dbs.registry->list_databases()) {
      const auto handle = dbs.registry->get(entry.name);
      if (!handle) continue;
      try {
        auto read = handle->graph().begin_read();
        banner.databases.push_back(
            {entry.name, read.node_count(), read.edge_count(), entry.is_default});
      } catch (const std::exception&) {
        // A database without a free reader slot is left out of the list.
      }
    }
    std::sort(banner.databases.begin(), banner.databases.end(),
              [](const BannerDatabase& a, const BannerDatabase& b) { return a.name < b.name; });
    banner.users = users->user_count();
    banner.config = &rc;
    const std::string text = render_banner(banner);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    service_log().info("Lumivale server running as a service");
  }

  const int signal_number = waiter.wait();
  shutting_down.store(true);
  if (mode == RunMode::kService) {
    service_log().info("Service stop requested, shutting down gracefully");
  } else if (signal_number == kSigInt) {
    startup_log().info("Ctrl+C received, shutting down gracefully");
  } else {
    startup_log().info("SIGTERM received, shutting down gracefully");
  }

  // Shutdown: no new connections, then the save, then the I/O threads.
  boost::system::error_code ignored;
  bolt.close(ignored);
  try {
    save_databases(*dbs.registry, *users);
  } catch (...) {
    stop_io();
    throw;
  }
  stop_io();
}

}  // namespace lumivale::server::startup
