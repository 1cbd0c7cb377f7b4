#include "server/startup/run_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "apoc/log_source.h"
#include "apoc/periodic/scheduler.h"
#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "cypher/csv/external_access.h"
#include "cypher/settings/settings.h"
#include "cypher/statement_deadline.h"
#include "libraries/register_libraries.h"
#include "ml_procedures/job_runner.h"
#include "ml_procedures/model_store.h"
#include "platform/allocator.h"
#include "platform/console.h"
#include "platform/open_files.h"
#include "platform/process.h"
#include "server/asio.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/auth_error.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/blocking.h"
#include "server/bolt/connection.h"
#include "server/bolt/handler.h"
#include "server/bolt/listener.h"
#include "server/bolt/transaction.h"
#include "server/door_admission.h"
#include "server/grpc/server.h"
#include "server/http/http_server.h"
#include "server/http/relay/outside_call.h"
#include "server/http/routes/model_store_port.h"
#include "server/io_thread.h"
#include "server/log.h"
#include "server/registry/checkpointer.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"
#include "server/request_budget.h"
#include "server/startup/allowlist.h"
#include "server/startup/api_key_file.h"
#include "server/startup/banner.h"
#include "server/startup/config.h"
#include "server/startup/listener_tasks.h"
#include "server/startup/logging.h"
#include "server/startup/tls.h"
#include "server/startup/values.h"
#include "server/user_shares.h"

namespace lumivale::server::startup {
namespace {

// A positive whole number from the environment variable `name` (a test aid); none when unset or
// not such a number.
std::optional<long long> test_number(const std::string& name) {
  const std::optional<std::string> text = platform::environment_variable(name);
  if (!text) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value <= 0) return std::nullopt;
  return value;
}

namespace fs = std::filesystem;

spdlog::logger& startup_log() {
  static spdlog::logger& l = logger("lumivale_server::startup");
  return l;
}
spdlog::logger& service_log() {
  static spdlog::logger& l = logger("lumivale_server::service");
  return l;
}

std::string configured_text(const std::optional<std::string>& v) { return v.value_or(""); }

}  // namespace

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
  register_setting("server.memory.limit", configured_text(c.memory_limit),
                   "75% of system RAM, at most all but 2 GB",
                   "Memory budget for graph data and query execution.");
  register_setting("db.transaction.timeout",
                   c.query_timeout ? std::to_string(*c.query_timeout) : "", "",
                   "Per-query timeout in milliseconds (empty = unlimited).");
  register_setting("db.transaction.max_duration",
                   c.transaction_timeout ? std::to_string(*c.transaction_timeout) : "", "60000",
                   "Longest an explicit transaction stays open, in milliseconds (0 = unlimited).");
  register_setting("server.user_share_percent",
                   c.user_share_percent ? std::to_string(*c.user_share_percent) : "", "75",
                   "Most of a listener's logged-on connections and of the gRPC calls in flight "
                   "that one user holds, in percent.");
  register_setting("server.admin_reserve_percent",
                   c.admin_reserve_percent ? std::to_string(*c.admin_reserve_percent) : "", "10",
                   "Part of a listener's logged-on connections and of the gRPC calls in flight "
                   "that only administrators take, in percent.");
  register_setting("server.bolt.idle_stream_timeout",
                   c.idle_stream_timeout ? std::to_string(*c.idle_stream_timeout) : "", "60000",
                   "An open result without a PULL for this many milliseconds is closed (0 = "
                   "never).");
  register_setting(
      "db.checkpoint.log_size", configured_text(c.checkpoint_log_size), "256MB",
      "Under wal, a database is checkpointed once its redo log grows this far past its "
      "file (0 = never).");
  register_setting(
      "db.checkpoint.quiet_interval",
      c.checkpoint_quiet_interval ? std::to_string(*c.checkpoint_quiet_interval) : "", "60000",
      "Under wal, a database is checkpointed once its unsaved redo log has waited this "
      "many milliseconds without a commit (0 = never).");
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
  const auto flag = [](const std::optional<bool>& v) -> std::string {
    return v ? (*v ? "true" : "false") : "";
  };
  register_setting("server.directories.import", configured_text(c.import_directory),
                   "<data directory>/import",
                   "Directory that LOAD CSV and the file procedures read and write in.");
  register_setting("server.security.allow_file_urls", flag(c.allow_file_urls), "true",
                   "Whether statements may read and write local files at all.");
  register_setting("server.security.allow_outgoing_to_private", flag(c.allow_outgoing_to_private),
                   "false",
                   "Whether outgoing connections (http(s) fetches, geocoding, apoc.load.jdbc's "
                   "PostgreSQL hosts, the relays) may reach loopback, link-local and private "
                   "addresses and this machine's own.");
  register_setting("apoc.spatial.geocoder", configured_text(c.spatial_geocoder), "",
                   "Base URL of the geocoding service the apoc.spatial.* procedures ask (empty: "
                   "none; no place text leaves the server).");
}

namespace {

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
  const std::uint64_t limit = default_memory_limit(total);
  startup_log().debug(
      "no memory limit set, defaulting to 75% of system RAM, at most all but 2 GB ({} / {} "
      "bytes)",
      format_byte_size(limit), format_byte_size(total));
  return limit;
}

registry::CheckpointPolicy resolve_checkpoint_policy(const ServerConfig& c) {
  registry::CheckpointPolicy policy;
  if (c.checkpoint_log_size) {
    const auto bytes = parse_memory_size(*c.checkpoint_log_size);
    if (!bytes) throw StartupError("invalid checkpoint_log_size: " + *c.checkpoint_log_size);
    policy.log_size = *bytes;
  }
  if (c.checkpoint_quiet_interval) {
    policy.quiet_interval = std::chrono::milliseconds(*c.checkpoint_quiet_interval);
  }
  return policy;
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
  if (!db.log_cut().empty()) startup_log().warn("{}", db.log_cut());
  if (!db.log_loss().empty()) startup_log().error("{}", db.log_loss());
}

// A data path that ends in a separator names a folder: made when missing, so that it is served as
// a data directory rather than taken for a file to write. Of a file path that does not exist yet,
// the folder it is to be written in is made, so the first save finds it.
void ensure_data_folder(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (fs::exists(path, ec)) return;
  const bool names_folder =
      !path.has_filename() || path.filename() == "." || path.filename() == "..";
  const fs::path folder = names_folder ? path : path.parent_path();
  if (folder.empty() || fs::is_directory(folder, ec)) return;
  startup_log().info("creating data directory {}", folder.string());
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    throw StartupError("cannot create data directory " + folder.string() + ": " +
                       (ec ? ec.message() : std::string("not a directory")));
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
  ensure_data_folder(path);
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
    startup_log().debug(c.allow_unauthenticated_remote.value_or(false)
                            ? "no users configured \u2014 authentication disabled (open access)"
                            : "no users configured \u2014 authentication disabled, loopback "
                              "clients only");
  }
  return auth::SharedAuthCatalog::create(std::move(catalog));
}

// What ends serving: a stop request (its signal number), or the end of the accept loop (with
// its error, if any). The first to arrive wins.
class StopWaiter {
 public:
  struct Outcome {
    std::optional<int> signal;
    std::exception_ptr loop_error;
  };
  void request(int signal_number) {
    std::lock_guard lock(mutex_);
    if (!outcome_) outcome_ = Outcome{signal_number, nullptr};
    cv_.notify_all();
  }
  void loop_ended(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    loop_done_ = true;
    if (!outcome_) outcome_ = Outcome{std::nullopt, std::move(error)};
    cv_.notify_all();
  }
  Outcome wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }
  // Whether the accept loop has ended within `bound`.
  bool wait_for_loop_end(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return loop_done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Outcome> outcome_;
  bool loop_done_ = false;
};

constexpr int kSigInt = 2;

// How long the accept loop may take to end once its listener is closed (a loop pausing after an
// accept error sees the close only after its pause).
constexpr std::chrono::milliseconds kAcceptLoopEndBound{2000};

// How long running gRPC calls may take to end at shutdown before they are cancelled.
constexpr std::chrono::milliseconds kGrpcShutdownGrace{5000};

// The shutdown save: the catalogue (empty bytes without users) goes with the default database.
void save_databases(registry::DatabaseRegistry& registry, const auth::SharedAuthCatalog& users) {
  // No user change may store a newer catalogue between reading this one and writing it.
  std::unique_lock<std::mutex> changes = auth::hold_catalogue_changes();
  std::vector<std::uint8_t> bytes;
  if (users.user_count() > 0) bytes = users.to_bytes();
  registry.save_all(bytes);
}

}  // namespace

std::optional<std::uint64_t> apply_memory_limit(const ServerConfig& config) {
  const auto limit = resolve_memory_limit(config);
  core::set_memory_limit(limit.value_or(0));
  configure_request_budget(limit.value_or(0));
  return limit;
}

fs::path apply_external_access(const ServerConfig& c) {
  std::error_code ec;
  fs::path dir;
  if (c.import_directory) {
    dir = *c.import_directory;
  } else if (!c.data) {
    dir = "import";
  } else if (fs::is_directory(*c.data, ec)) {
    dir = fs::path(*c.data) / "import";
  } else {
    dir = fs::path(*c.data).parent_path() / "import";
  }
  dir = fs::absolute(dir, ec).lexically_normal();
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw StartupError("cannot create the import directory " + dir.string() + ": " +
                       (ec ? ec.message() : std::string("not a directory")));
  }
  cypher::csv::ExternalAccessPolicy policy;
  policy.import_directory = dir;
  policy.allow_file_urls = c.allow_file_urls.value_or(true);
  policy.allow_outgoing_to_private = c.allow_outgoing_to_private.value_or(false);
  policy.log_directory = named_log_directory();
  cypher::csv::set_external_access_policy(policy);
  if (policy.allow_file_urls) {
    startup_log().info("import directory: {}", dir.string());
  } else {
    startup_log().info("file URLs are disabled");
  }
  if (policy.allow_outgoing_to_private) {
    startup_log().warn("outgoing fetches may reach loopback and private addresses");
  }
  return dir;
}

void run_server(const Cli& cli, RunMode mode) {
  // Start-up: each step runs once, in order; a failing step ends the run with its error and
  // everything built so far is released by ownership (locks and listeners included).
  ResolvedConfig rc = load_server_config(cli);
  const ServerConfig& c = rc.config;
  register_server_settings(c);
  libraries::register_libraries();
  apoc::set_log_lines_source(&recent_log_lines);
  const std::string bolt_address = c.listen.value_or("0.0.0.0:7690");

  // HTTP's address and key are settled before anything is opened: a bad one changes no file.
  const std::optional<std::string> http_address = resolve_http_listen(c);
  std::string api_key;
  bool api_key_generated = false;
  bool api_key_to_keep = false;
  const std::optional<fs::path> api_key_file = c.api_key ? std::nullopt : api_key_file_for(c.data);
  if (http_address) {
    if (!is_listen_address(*http_address)) {
      throw StartupError("invalid http_listen: " + *http_address);
    }
    if (c.api_key) {
      if (auto problem = api_key_problem(*c.api_key)) throw StartupError(*problem);
      api_key = *c.api_key;
    } else if (api_key_file) {
      // Kept from an earlier start, or made now and kept once the data folder exists.
      if (auto kept = read_kept_api_key(*api_key_file)) {
        api_key = std::move(*kept);
      } else {
        api_key = generate_api_key();
        api_key_to_keep = true;
      }
      api_key_generated = true;
    } else {
      api_key = generate_api_key();
      api_key_generated = true;
    }
  }

  // gRPC's address likewise: numeric only, nothing is resolved.
  const std::optional<std::string> grpc_address = grpc_api::resolve_grpc_listen(c.grpc_listen);
  if (grpc_address && !grpc_api::is_numeric_listen_address(*grpc_address)) {
    throw StartupError("invalid grpc_listen: " + *grpc_address);
  }

  const std::optional<std::uint64_t> limit = apply_memory_limit(c);
  const registry::CheckpointPolicy checkpoint_policy = resolve_checkpoint_policy(c);
  const std::string default_db = c.default_db.value_or("lumivale");

  apply_external_access(c);
  OpenedDatabases dbs = open_server_databases(c, limit, default_db);
  if (api_key_to_keep) keep_api_key(*api_key_file, api_key);
  auto users = prepare_users(c, dbs);
  // The model files beside the databases, loaded before anything can serve a query that uses them.
  if (const auto& data_dir = dbs.registry->data_dir()) {
    const fs::path models_dir = data_dir->empty() ? fs::path(".") : *data_dir;
    const auto counts = ml_procedures::model_store().load_directory(models_dir);
    if (counts.loaded != 0 || counts.failed != 0) {
      startup_log().info("loaded {} ML model(s) from {} ({} failed)", counts.loaded,
                         models_dir.string(), counts.failed);
    }
  }

  auto settings = std::make_shared<bolt::BoltSettings>();
  settings->allow_drop_database = c.allow_drop_database.value_or(false);
  {
    ShareRule shares;
    if (c.user_share_percent) {
      if (*c.user_share_percent < 1 || *c.user_share_percent > 100) {
        throw StartupError("invalid user_share_percent: " + std::to_string(*c.user_share_percent) +
                           " (1 to 100)");
      }
      shares.user_percent = static_cast<unsigned>(*c.user_share_percent);
    }
    if (c.admin_reserve_percent) {
      if (*c.admin_reserve_percent > 99) {
        throw StartupError("invalid admin_reserve_percent: " +
                           std::to_string(*c.admin_reserve_percent) + " (0 to 99)");
      }
      shares.admin_reserve_percent = static_cast<unsigned>(*c.admin_reserve_percent);
    }
    configure_user_shares(shares);
  }
  if (c.query_timeout) {
    settings->query_timeout = std::chrono::milliseconds(*c.query_timeout);
    startup_log().info("query timeout set to {}ms", *c.query_timeout);
  }
  if (c.transaction_timeout) {
    settings->transaction_timeout =
        *c.transaction_timeout == 0
            ? std::nullopt
            : std::optional(std::chrono::milliseconds(*c.transaction_timeout));
  }
  if (c.idle_stream_timeout) {
    settings->idle_stream_timeout =
        *c.idle_stream_timeout == 0
            ? std::nullopt
            : std::optional(std::chrono::milliseconds(*c.idle_stream_timeout));
  }
  if (c.slow_query_threshold) {
    settings->slow_query_threshold = std::chrono::milliseconds(*c.slow_query_threshold);
    startup_log().info("slow query logging threshold set to {}ms", *c.slow_query_threshold);
  }

  // Test aids: short time bounds that the tests of slow clients wait out.
  if (const auto ms = test_number("LUMIVALE_TEST_BOLT_HANDSHAKE_TIMEOUT_MS")) {
    settings->handshake_timeout = std::chrono::milliseconds(*ms);
  }
  if (const auto s = test_number("LUMIVALE_TEST_BOLT_RECV_TIMEOUT_S")) {
    settings->recv_timeout_hint = std::chrono::seconds(*s);
  }

  // The listeners' connections stay under the descriptor limit, less a reserve that database
  // files, logs and the server's own files always find.
  const DescriptorShares descriptors = share_descriptors(platform::open_file_limit());
  if (descriptors.limit > 0) {
    // Only the listeners that are served are named.
    std::string caps =
        std::to_string(std::min(descriptors.bolt, bolt::bolt_door_limits().connections)) + " Bolt";
    if (http_address) {
      caps += ", " +
              std::to_string(
                  std::min<std::size_t>(descriptors.http, http::HttpLimits{}.max_connections)) +
              " HTTP";
    }
    if (grpc_address) {
      caps += ", " +
              std::to_string(std::min<std::size_t>(descriptors.grpc, DoorLimits{}.connections)) +
              " gRPC";
    }
    startup_log().info(
        "open file limit {}: at most {} connections; {} descriptors kept for database files (2 "
        "each) and the server's own files",
        descriptors.limit, caps, descriptors.reserve);
  }

  auto state = std::make_shared<bolt::BoltServerState>();
  state->door =
      std::make_shared<DoorAdmission>(bolt::bolt_door_limits().fitted_to(descriptors.bolt));
  state->registry = dbs.registry;
  state->auth = users;
  state->remote_peers =
      std::make_shared<auth::RemotePeerRule>(c.allow_unauthenticated_remote.value_or(false));
  state->settings = std::move(settings);
  if (dbs.catalogue_file) state->auth_catalog_path = dbs.catalogue_file->string();
  if (c.allowed_ips) {
    std::string joined;
    for (std::size_t i = 0; i < c.allowed_ips->size(); ++i) {
      if (i > 0) joined += ',';
      joined += (*c.allowed_ips)[i];
    }
    try {
      state->allow_list = parse_allowed_ips(joined);
    } catch (const AllowlistError& e) {
      throw StartupError(std::string("invalid allowed_ips: ") + e.what());
    }
    startup_log().info("IP allowlist active: {} ranges configured", state->allow_list.size());
  }
  if (c.tls_cert && c.tls_key) {
    state->tls = load_tls_config(*c.tls_cert, *c.tls_key);
    startup_log().info("TLS enabled with cert={} key={}", *c.tls_cert, *c.tls_key);
  }

  // Serving: the listener and the connections run on a small pool of I/O threads (engine work
  // goes to the Bolt side's blocking pool); this thread waits for the end.
  // Declared before the I/O threads, which may still report the accept loop's end until they stop.
  StopWaiter waiter;
  std::atomic<bool> shutting_down{false};
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  const unsigned io_count = std::max(2u, std::min(platform::processor_count(), 8u));
  for (unsigned i = 0; i < io_count; ++i) io_threads.emplace_back([&io] { run_io_thread(io); });
  // Bolt connections run on loops of their own, one thread each.
  const auto bolt_loops = std::make_shared<bolt::ConnectionLoops>(bolt::default_loop_count());
  state->loops = bolt_loops;
  const auto stop_io = [&] {
    // A relay waiting on a silent outside service would hold the wait below for its whole bound.
    http::relay::stop_outside_calls();
    work.reset();
    io.stop();
    for (auto& t : io_threads) t.join();
    io_threads.clear();
    bolt_loops->stop();
    // A statement may still run on the blocking pool for a connection whose state the io_context
    // owns: it must end before that state goes. Nobody can read its answer any more, so it is
    // cancelled rather than awaited: one without a time-out would hold the process up for ever.
    cypher::cancel_all_statements();
    server::wait_for_blocking_tasks();
    bolt_loops->close();
  };
  struct StopIoAtExit {
    std::function<void()> stop;
    ~StopIoAtExit() { stop(); }
  } stop_io_at_exit{stop_io};

  std::shared_ptr<bolt::BoltAcceptor> bolt_listener;
  try {
    bolt_listener =
        boost::asio::co_spawn(io, bolt::bind_bolt_listener(io.get_executor(), bolt_address),
                              boost::asio::use_future)
            .get();
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
  const auto bolt_endpoint = bolt_listener->local_endpoint();

  // HTTP: its own TLS context from the same files (it offers ALPN), bound before the banner.
  std::shared_ptr<http::HttpServer> http_server;
  std::optional<boost::asio::ip::tcp::endpoint> http_endpoint;
  if (http_address) {
    auto args = http::HttpServerArgs::make(dbs.registry, users, *http_address);
    {
      const http::HttpLimits wanted;
      DoorLimits door;
      door.connections = wanted.max_connections;
      door.per_peer = wanted.max_connections_per_peer;
      door.waiting = wanted.max_waiting;
      door.waiting_per_network = wanted.max_waiting_per_network;
      door.waiting_per_address = wanted.max_waiting_per_address;
      door = door.fitted_to(descriptors.http);
      args.limits.max_connections = door.connections;
      args.limits.max_connections_per_peer = door.per_peer;
      args.limits.max_waiting = door.waiting;
      args.limits.max_waiting_per_network = door.waiting_per_network;
      args.limits.max_waiting_per_address = door.waiting_per_address;
    }
    if (const auto ms = test_number("LUMIVALE_TEST_HTTP_TRANSFER_TIMEOUT_MS")) {
      args.limits.header_timeout = std::chrono::milliseconds(*ms);
      args.limits.body_timeout = std::chrono::milliseconds(*ms);
    }
    args.allowed_ips = state->allow_list;
    args.allow_drop_database = state->settings->allow_drop_database;
    args.api_base = c.api_base.value_or(http::kDefaultApiBase);
    args.api_key = api_key;
    args.settings = state->settings;
    args.test_serve_error = platform::environment_variable("LUMIVALE_TEST_HTTP_SERVE_ERROR");
    args.features.grpc = grpc_address.has_value();
    // Model files uploaded, downloaded and deleted over HTTP are the engine's stored models.
    args.models = std::make_shared<http::EngineModelStore>(ml_procedures::model_store());
    args.features.ml = true;
    if (c.tls_cert && c.tls_key) {
      auto tls = load_tls_config(*c.tls_cert, *c.tls_key);
      http::offer_http_alpn(*tls);
      args = std::move(args).with_tls(std::move(tls));
    }
    std::shared_ptr<http::HttpAcceptor> acceptor;
    try {
      acceptor =
          boost::asio::co_spawn(io, http::bind_http_listener(io.get_executor(), *http_address),
                                boost::asio::use_future)
              .get();
    } catch (const std::exception& e) {
      throw StartupError(e.what());
    }
    http_endpoint = acceptor->local_endpoint();
    http_server = std::make_shared<http::HttpServer>(std::move(args), std::move(acceptor));
  }
  // gRPC after HTTP: an address that cannot be bound stops start-up; a server that fails after
  // that is logged and Bolt and HTTP go on without it. It serves from here on, on threads of its
  // own.
  std::unique_ptr<grpc_api::GrpcServer> grpc_server;
  if (grpc_address) {
    try {
      grpc_api::probe_grpc_listener(*grpc_address);
    } catch (const std::exception& e) {
      throw StartupError(e.what());
    }
    grpc_api::GrpcServerArgs args;
    if (dbs.catalogue_file) args.auth_catalog_path = dbs.catalogue_file->string();
    args.listen_address = *grpc_address;
    args.registry = dbs.registry;
    args.auth_catalog = users;
    args.remote_peers = state->remote_peers;
    args.settings = state->settings;
    args.test_serve_error = platform::environment_variable("LUMIVALE_TEST_GRPC_SERVE_ERROR");
    if (const auto ms = test_number("LUMIVALE_TEST_GRPC_TRANSFER_TIMEOUT_MS")) {
      args.message_progress_timeout = std::chrono::milliseconds(*ms);
    }
    if (const auto ms = test_number("LUMIVALE_TEST_GRPC_IDLE_MS")) {
      args.idle_connection_timeout = std::chrono::milliseconds(*ms);
    }
    if (descriptors.limit > 0) args.most_connections = descriptors.grpc;
    grpc_server = run_grpc_task(std::move(args));
    if (grpc_server && !auth::is_loopback_peer(grpc_server->host())) {
      startup_log().warn("gRPC on {} is plain TCP: credentials travel unencrypted", *grpc_address);
    }
  }
  struct StopGrpcAtExit {
    std::unique_ptr<grpc_api::GrpcServer>& server;
    ~StopGrpcAtExit() {
      if (server) server->stop(std::chrono::milliseconds(0));
    }
  } stop_grpc_at_exit{grpc_server};

  // The stop hook before the banner: a signal that arrives once it is out must stop gracefully.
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

  if (mode == RunMode::kConsole) {
    BannerInput banner;
    banner.bolt = {bolt_endpoint.address().to_string(), bolt_endpoint.port()};
    if (grpc_server) banner.grpc = BannerAddress{grpc_server->host(), grpc_server->port()};
    if (http_endpoint) {
      banner.http = BannerAddress{http_endpoint->address().to_string(), http_endpoint->port()};
      // A generated key is shown once, here on the console and nowhere else; a configured one is
      // the operator's and is not repeated.
      banner.api_key = api_key_generated ? api_key : std::string("lmv_**** (configured)");
      if (api_key_generated && api_key_file) banner.api_key_file = api_key_file->string();
    }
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
    banner.allow_unauthenticated_remote = c.allow_unauthenticated_remote.value_or(false);
    banner.config = &rc;
    banner.colour = terminal_colour();
    const std::string text = render_banner(banner);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    service_log().info("Lumivale server running as a service");
  }

  // Under wal the logs are kept short from here on; the thread stops before the final save.
  std::optional<registry::Checkpointer> checkpointer;
  if (core::durability_wal_from_env()) checkpointer.emplace(dbs.registry, checkpoint_policy);
  if (http_server) run_http_task(http_server);
  boost::asio::co_spawn(bolt_listener->get_executor(), bolt::bolt_accept_loop(bolt_listener, state),
                        [&waiter](std::exception_ptr error) { waiter.loop_ended(error); });

  const StopWaiter::Outcome outcome = waiter.wait();
  shutting_down.store(true);
  if (outcome.signal) {
    if (mode == RunMode::kService) {
      service_log().info("Service stop requested, shutting down gracefully");
    } else if (*outcome.signal == kSigInt) {
      startup_log().info("Ctrl+C received, shutting down gracefully");
    } else {
      startup_log().info("SIGTERM received, shutting down gracefully");
    }
  } else if (outcome.loop_error) {
    try {
      std::rethrow_exception(outcome.loop_error);
    } catch (const std::exception& e) {
      startup_log().error("Bolt accept loop failed: {}", e.what());
    }
  }

  // Shutdown: no new connections, then serving stops (the I/O threads end and every statement
  // still running on the blocking pool finishes), and only then the save, so nothing commits after
  // it; an accept-loop error is returned only after it.
  bolt::close_bolt_listener(bolt_listener);
  // The I/O threads run the close and the loop's end: they stop only after it (its frame would
  // otherwise outlive the connection loops, destroyed with the I/O context).
  if (!waiter.wait_for_loop_end(kAcceptLoopEndBound)) {
    startup_log().warn("the Bolt accept loop did not end within {} ms of its listener's close",
                       kAcceptLoopEndBound.count());
  }
  if (http_server) http_server->stop();
  // gRPC calls end (a bounded wait, then the rest are cancelled) before the transactions they
  // might still use and before the save.
  if (grpc_server) grpc_server->stop(kGrpcShutdownGrace);
  stop_io();
  // Transactions left open by clients end unsaved, and free the writer locks the save needs.
  bolt::end_open_transactions();
  // Background jobs stop before the save: a waiting job ends at once, a running one after its
  // statement, so no job commits after the save. Their runs may need the writer locks freed above.
  apoc::scheduler::shutdown_jobs();
  // Training jobs are cancelled and joined: none stores a model or a state after this point.
  ml_procedures::shutdown_training_jobs();
  checkpointer.reset();
  save_databases(*dbs.registry, *users);
  if (outcome.loop_error) std::rethrow_exception(outcome.loop_error);
}

}  // namespace lumivale::server::startup
