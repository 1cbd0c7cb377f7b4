#include "server/bolt/connection.h"

#include <atomic>

#include "core/tx/read_tx.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/session.h"
#include "server/auth/privilege.h"
#include "server/auth/remote_peers.h"
#include "server/bolt/log.h"
#include "server/bolt/record_row.h"
#include "server/bolt/server_error.h"
#include "server/bolt/transaction.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {
// Taken and advanced once per connection, process-wide.
std::atomic<std::uint64_t> connection_counter{0};
}  // namespace

namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_notification_categories(const packstream::PackStreamValue& list) {
  std::vector<std::string> out;
  for (const packstream::PackStreamValue& item : list.as_list()) {
    if (item.is(packstream::PackStreamKind::String)) out.push_back(upper_ascii(item.as_string()));
  }
  return out;
}

std::string quoted_list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

NotificationSeverity parse_notification_severity(std::string_view text) {
  const std::string upper = upper_ascii(text);
  if (upper == "INFORMATION") return NotificationSeverity::INFORMATION;
  if (upper == "OFF") return NotificationSeverity::OFF;
  return NotificationSeverity::WARNING;
}

LiveStream::LiveStream(std::shared_ptr<registry::DatabaseHandle> database,
                       std::shared_ptr<core::ReadTx> read, cypher::executor::ResultStream stream,
                       std::uint8_t major)
    : database(std::move(database)), read(std::move(read)), stream(std::move(stream)) {
  this->stream.want_encoded([slots = this->stream.result_column_slots(), major](
                                const cypher::frame::Row& row, const core::GraphAccess& graph,
                                std::vector<std::uint8_t>& out) {
    packstream::encode_framed_record_row(out, row.slots(), slots, graph, major);
  });
}

LiveStream::~LiveStream() = default;

BoltConnection::BoltConnection(std::shared_ptr<registry::DatabaseRegistry> registry_,
                               std::string listen_address_,
                               std::shared_ptr<auth::SharedAuthCatalog> auth,
                               std::shared_ptr<const BoltSettings> settings_)
    : registry(std::move(registry_)),
      listen_address(std::move(listen_address_)),
      auth_catalog(std::move(auth)),
      remote_peers(std::make_shared<auth::RemotePeerRule>()),
      settings(settings_ ? std::move(settings_) : std::make_shared<const BoltSettings>()) {
  connection_id = "lumivale-" + std::to_string(connection_counter.fetch_add(1));
  database = registry->default_name();
  database_handle = registry->default_database();
  encode_buffer.reserve(256);
}

BoltConnection::~BoltConnection() {
  // The transaction ends before the results and the database reference.
  transaction.reset();
}

bool BoltConnection::count_as_client() {
  if (counted_as_client) return true;
  if (client_permits != nullptr) {
    std::optional<ConnectionPermit> taken = client_permits->try_take();
    if (!taken) return false;
    permit = std::move(*taken);
  }
  door.logged_on();
  counted_as_client = true;
  log_on_deadline = Clock::time_point::max();
  return true;
}

bool administers(const BoltConnection& c) {
  return c.state != ConnectionState::AUTHENTICATION &&
         !auth::privilege_refusal(c.role, true, false).has_value();
}

std::string max_connections_text() {
  return "max connections reached (" + std::to_string(kMaxBoltConnections) + ")";
}

bool ConnectionPermits::try_acquire() {
  int n = available_.load(std::memory_order_acquire);
  while (n > 0) {
    if (available_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void BoltConnection::enter_failed() {
  failed_from = state;
  state = ConnectionState::FAILED;
  transaction.reset();
}

void BoltConnection::reset_transaction_settings() {
  tx_timeout.reset();
  tx_elapsed = std::chrono::nanoseconds{0};
  read_access = false;
  tx_min_severity = min_severity;
  tx_disabled_categories = disabled_categories;
}

void BoltConnection::clear_open_results() { open_results.clear(); }

void BoltConnection::close_idle_results(Clock::time_point now) {
  if (!settings->idle_stream_timeout) return;
  const Clock::duration limit = *settings->idle_stream_timeout;
  for (auto& [qid, r] : open_results) {
    if (std::holds_alternative<IdleClosed>(r.body) || now - r.last_used < limit) continue;
    const auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(now - r.last_used);
    // The stream ends before the entry changes: its snapshot frees the reader slot here.
    r.body = IdleClosed{idle};
    r.held.reset();
    log_event(LogLevel::Info, kConnectionTarget,
              idle_closed_text(idle) + " (" + connection_id + ", qid " + std::to_string(qid) + ")");
  }
}

std::optional<Clock::time_point> BoltConnection::next_idle_close() const {
  if (!settings->idle_stream_timeout) return std::nullopt;
  std::optional<Clock::time_point> first;
  for (const auto& [qid, r] : open_results) {
    if (std::holds_alternative<IdleClosed>(r.body)) continue;
    const Clock::time_point at = r.last_used + *settings->idle_stream_timeout;
    if (!first || at < *first) first = at;
  }
  return first;
}

void BoltConnection::note_result_used(std::int64_t qid) {
  if (auto it = open_results.find(qid); it != open_results.end()) {
    it->second.last_used = Clock::now();
  }
}

std::optional<PendingResult> BoltConnection::open_results_insert(std::int64_t qid,
                                                                 PendingResult result) {
  result.last_used = Clock::now();
  auto [it, inserted] = open_results.try_emplace(qid, std::move(result));
  if (inserted) return std::nullopt;
  std::optional<PendingResult> old = std::move(it->second);
  it->second = std::move(result);
  return old;
}

BoltResponse BoltConnection::failure(std::string_view code, std::string_view message) const {
  // A cancel the client asked for with RESET is no client gone away. The flag was set before the
  // cancel that made this failure, which a load of client_gone that sees it orders.
  if (message == cypher::eval::kQueryCancelledMessage &&
      client_gone->load(std::memory_order_acquire) &&
      reset_cancel.load(std::memory_order_relaxed)) {
    message = kQueryResetMessage;
  }
  return build_failure_message(bolt_major, bolt_minor, code, message);
}

BoltResponse BoltConnection::fail(std::string_view code, std::string_view message) {
  enter_failed();
  return failure(code, message);
}

void BoltConnection::result_finished() {
  if (!open_results.empty()) return;
  if (state == ConnectionState::TX_STREAMING) {
    state = ConnectionState::TX_READY;
  } else {
    state = ConnectionState::READY;
    read_access = false;
  }
}

std::string timed_out_text(std::chrono::nanoseconds measured, std::chrono::nanoseconds limit) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  return "transaction timed out after " +
         std::to_string(duration_cast<milliseconds>(measured).count()) +
         "ms (limit: " + std::to_string(duration_cast<milliseconds>(limit).count()) + "ms)";
}

std::string idle_closed_text(std::chrono::nanoseconds idle) {
  const std::int64_t tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(idle).count() / 100;
  // Whole seconds, with a tenth for the short limits tests and cautious operators set.
  std::string n = std::to_string(tenths / 10);
  if (tenths < 100) n += "." + std::to_string(tenths % 10);
  return "result stream closed after " + n + " s without a PULL";
}

}  // namespace lumivale::server::bolt
