#include "cli/bolt_client/client.h"

#include <array>
#include <boost/asio/detached.hpp>
#include <exception>
#include <future>
#include <utility>

#include "cli/bolt_client/messages.h"
#include "cli/runtime.h"
#include "cli/util/graph_counts.h"
#include "server/bolt/bolt_type.h"

namespace lumivale::cli::bolt {
namespace {

namespace sb = server::bolt;
using PS = PackStreamValue;

constexpr const char* kLost = "connection lost";
constexpr const char* kCancelled = "cancelled";

// The server names its update counters with hyphens; the display knows them with underscores.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kCounterNames{{
    {"nodes-created", "nodes_created"},
    {"nodes-deleted", "nodes_deleted"},
    {"relationships-created", "relationships_created"},
    {"relationships-deleted", "relationships_deleted"},
    {"properties-set", "properties_set"},
    {"labels-added", "labels_added"},
    {"labels-removed", "labels_removed"},
    {"indexes-added", "indexes_added"},
    {"indexes-removed", "indexes_removed"},
    {"constraints-added", "constraints_added"},
    {"constraints-removed", "constraints_removed"},
}};

cypher::CypherValue convert_or_null(const PS& value) {
  try {
    return sb::from_packstream(value);
  } catch (const std::exception&) {
    return cypher::CypherValue();
  }
}

// Renames the counters and lifts the first plan out of the summary.
void translate_summary(ShellQueryResult& result) {
  for (auto& [key, value] : result.summary) {
    for (const auto& [hyphenated, underscored] : kCounterNames) {
      if (key == hyphenated) {
        key = underscored;
        break;
      }
    }
    if (!result.plan && (key == "profile" || key == "plan")) result.plan = convert_or_null(value);
  }
}

}  // namespace

BoltClient::BoltClient(ShellRuntime& runtime, Strand strand, BoltConnection connection,
                       ConnectOptions options, std::string address, bool tls)
    : runtime_(runtime),
      strand_(std::move(strand)),
      connection_(std::move(connection)),
      options_(std::move(options)),
      address_(std::move(address)),
      database_(connection_.database),
      tls_(tls),
      writer_done_(std::make_unique<asio::steady_timer>(strand_)) {}

BackendResult<std::unique_ptr<BoltClient>> BoltClient::connect(ShellRuntime& runtime,
                                                               ConnectOptions options) {
  std::string address = options.address;
  const bool tls = options.tls;
  Strand strand = asio::make_strand(runtime.context());
  try {
    BoltConnection connection = run_on(strand, BoltConnection::connect(options));
    return std::make_unique<BoltClient>(runtime, std::move(strand), std::move(connection),
                                        std::move(options), std::move(address), tls);
  } catch (const BoltClientError& e) {
    return BackendResult<std::unique_ptr<BoltClient>>::failure(e.what());
  } catch (const boost::system::system_error& e) {
    return BackendResult<std::unique_ptr<BoltClient>>::failure(std::string("I/O error: ") +
                                                               e.code().message());
  }
}

BoltClient::~BoltClient() { drop_stream(); }

void BoltClient::drop_stream() {
  if (!connection_.stream) return;
  connection_.stream->close();
  // On the strand, where the stream's timer handler runs.
  auto drop = [](std::unique_ptr<BoltStream> stream) -> Task<void> {
    stream.reset();
    co_return;
  };
  try {
    run_on(strand_, drop(std::move(connection_.stream)));
  } catch (...) {
  }
}

std::optional<std::string> BoltClient::reconnect() {
  if (alive_) return std::nullopt;
  drop_stream();
  try {
    BoltConnection fresh = run_on(strand_, BoltConnection::connect(options_));
    fresh.database = database_;
    connection_ = std::move(fresh);
    alive_ = true;
    return std::nullopt;
  } catch (const BoltClientError& e) {
    return std::string(kLost) + "; reconnecting failed: " + e.what();
  } catch (const boost::system::system_error& e) {
    return std::string(kLost) + "; reconnecting failed: I/O error: " + e.code().message();
  }
}

PackStreamMap BoltClient::extra() const {
  PackStreamMap extra;
  if (connection_.database) extra.emplace_back("db", PS::string(*connection_.database));
  return extra;
}

Task<void> BoltClient::send(const ClientRequest& request) {
  co_await bolt_write_chunks(*connection_.stream, request);
  ++x_.pending;
}

std::optional<BoltResponse> BoltClient::take_buffered() {
  std::optional<BoltResponse> ready;
  try {
    ready = bolt_take_buffered_message(*connection_.stream);
  } catch (const BoltClientError&) {
    x_.out_of_step = true;
    throw;
  }
  if (ready && ready->kind != BoltResponse::Kind::Record) --x_.pending;
  return ready;
}

Task<BoltResponse> BoltClient::receive() {
  if (std::optional<BoltResponse> ready = take_buffered()) co_return std::move(*ready);
  std::optional<BoltResponse> ready;
  x_.reading = true;
  try {
    BoltResponse read = co_await bolt_read_message(*connection_.stream);
    ready.emplace(std::move(read));
  } catch (const BoltClientError& e) {
    x_.reading = false;
    // A message that did not decode may have been the answer that ends a request: which answers
    // are still owed is unknown then. An answer too large was skipped whole (and is a record).
    if (e.kind() != BoltClientError::Kind::Shell) x_.out_of_step = true;
    throw;
  }
  x_.reading = false;
  if (ready->kind != BoltResponse::Kind::Record) --x_.pending;
  co_return std::move(*ready);
}

void BoltClient::cancel() {
  cancel_flag_.store(true);
  asio::post(strand_, [this] { on_cancel(); });
}

void BoltClient::on_cancel() {
  if (!x_.active || x_.cancel) return;
  x_.cancel = true;
  // While the exchange writes, it sends the RESET itself once its request is out.
  if (x_.reading && !x_.reset_sent) {
    x_.reset_sent = true;
    x_.writer = true;
    ++x_.pending;
    asio::co_spawn(strand_, write_reset(), asio::detached);
  }
  // Also a request still being written gets no longer than that: a server that does not read
  // it loses the connection.
  connection_.stream->set_deadline(BoltStream::Clock::now() + kCancelWait);
}

Task<void> BoltClient::write_reset() {
  try {
    const ClientRequest reset = sb::Reset{};
    co_await bolt_write_chunks(*connection_.stream, reset);
  } catch (...) {
    // The exchange's read then ends too, and the connection is given up.
    connection_.stream->close();
  }
  x_.writer = false;
  writer_done_->cancel();
}

Task<void> BoltClient::settle() {
  BoltStream& stream = *connection_.stream;
  try {
    if (!x_.reset_sent) {
      x_.reset_sent = true;
      const ClientRequest reset = sb::Reset{};
      co_await send(reset);
    }
    if (x_.cancel) stream.set_deadline(BoltStream::Clock::now() + kCancelWait);
    while (x_.pending > 0) {
      try {
        // Whatever the answers say (a RESET refused or IGNORED included), the stream is in step.
        BoltResponse dropped = co_await receive();
      } catch (const BoltClientError& e) {
        // A message too large to take was skipped whole: the stream is still in step.
        if (e.kind() == BoltClientError::Kind::Shell) continue;
        throw;
      }
    }
  } catch (...) {
    alive_ = false;
  }
}

BoltClientError BoltClient::judge_failure(const BoltClientError& error) {
  const BoltStream& stream = *connection_.stream;
  bool broken = error.kind() == BoltClientError::Kind::Io;
  if (error.kind() == BoltClientError::Kind::Server && error.server_error()) {
    const auto kind = error.server_error()->kind();
    broken = kind == ServerError::Kind::Io || kind == ServerError::Kind::ConnectionClosed;
  }
  if (broken || stream.expired() || x_.out_of_step) alive_ = false;
  if (x_.cancel) return BoltClientError::shell(kCancelled);
  if (stream.expired()) {
    const auto bound = stream.idle_bound();
    return BoltClientError::shell(
        "no answer from the server within " +
        std::to_string(bound ? std::chrono::duration_cast<std::chrono::seconds>(*bound).count()
                             : 0) +
        " s");
  }
  if (broken) return BoltClientError::shell(kLost);
  return error;
}

Task<ShellQueryResult> BoltClient::run_exchange(std::string query, PackStreamMap parameters) {
  BoltStream& stream = *connection_.stream;
  x_ = Exchange{};
  x_.active = true;
  x_.cancel = cancel_flag_.load();
  std::optional<BoltClientError> failure;
  ShellQueryResult result;
  try {
    // Requests are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
    const ClientRequest run = sb::Run{std::move(query), std::move(parameters), extra()};
    if (!x_.cancel) co_await send(run);
    if (!x_.cancel) {
      BoltResponse answer = co_await receive();
      if (answer.kind == BoltResponse::Kind::Failure) {
        auto [code, message] = failure_code_and_message(answer.metadata);
        throw BoltClientError::failure("RUN failed: " + code, std::move(message));
      }
      if (answer.kind != BoltResponse::Kind::Success) {
        throw BoltClientError::protocol("expected SUCCESS after RUN, got " +
                                        response_debug_text(answer));
      }
      for (const auto& [key, value] : answer.metadata) {
        if (key == "fields" && value.is(server::packstream::PackStreamKind::List)) {
          result.columns = sb::string_items(value.as_list());
          break;
        }
      }
    }
    PackStreamMap pull;
    pull.emplace_back("n", PS::integer(-1));
    const ClientRequest pull_request = sb::Pull{std::move(pull)};
    if (!x_.cancel) co_await send(pull_request);
    while (!x_.cancel) {
      // Records that arrived together are taken from the buffer without a suspension each.
      std::optional<BoltResponse> ready = take_buffered();
      if (!ready) {
        BoltResponse read = co_await receive();
        ready.emplace(std::move(read));
      }
      BoltResponse& response = *ready;
      if (response.kind == BoltResponse::Kind::Record) {
        std::vector<cypher::CypherValue> row;
        row.reserve(response.values.size());
        for (const PS& field : response.values) row.push_back(convert_or_null(field));
        result.rows.push_back(std::move(row));
        continue;
      }
      if (response.kind == BoltResponse::Kind::Success) {
        for (const auto& [key, value] : response.metadata) {
          if (key == "db" && value.is(server::packstream::PackStreamKind::String)) {
            result.database = value.as_string();
            break;
          }
        }
        result.summary = std::move(response.metadata);
        break;
      }
      if (response.kind == BoltResponse::Kind::Failure) {
        auto [code, message] = failure_code_and_message(response.metadata);
        throw BoltClientError::failure(std::move(code), std::move(message));
      }
      throw BoltClientError::protocol("PULL was IGNORED");
    }
  } catch (const BoltClientError& e) {
    failure = judge_failure(e);
  }
  // The statement's own error is what counts; the RESET only brings the connection back.
  if (alive_ && (failure || (x_.cancel && x_.pending > 0))) {
    co_await settle();
    if (x_.cancel && !alive_) failure = BoltClientError::shell(kCancelled);
  }
  while (x_.writer) {
    writer_done_->expires_at(BoltStream::Clock::time_point::max());
    boost::system::error_code ignored;
    co_await writer_done_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  stream.set_deadline(std::nullopt);
  const bool cancelled = x_.cancel;
  x_ = Exchange{};
  if (cancelled) throw BoltClientError::shell(kCancelled);
  if (failure) throw *failure;
  translate_summary(result);
  co_return result;
}

BackendResult<ShellQueryResult> BoltClient::run(std::string_view statement,
                                                const ParameterMap& parameters) {
  PackStreamMap converted;
  converted.reserve(parameters.size());
  try {
    for (const auto& [name, value] : parameters) {
      converted.emplace_back(name, sb::to_packstream(value, 5));
    }
  } catch (const std::exception& e) {
    return BackendResult<ShellQueryResult>::failure(e.what());
  }
  // A cancel that came after the last statement had ended is not this one's.
  cancel_flag_.store(false);
  if (std::optional<std::string> error = reconnect()) {
    return BackendResult<ShellQueryResult>::failure(*error);
  }
  try {
    ShellQueryResult result =
        run_on(strand_, run_exchange(std::string(statement), std::move(converted)));
    if (!database_ && result.database) {
      database_ = result.database;
      connection_.database = result.database;
    }
    return result;
  } catch (const BoltClientError& e) {
    // A statement cancelled on a connection that had to be given up: the next one should find a
    // working session, so the new connection is opened now (its failure shows then).
    if (e.kind() == BoltClientError::Kind::Shell && std::string_view(e.what()) == kCancelled) {
      (void)reconnect();
    }
    return BackendResult<ShellQueryResult>::failure(e.what());
  }
}

Task<void> BoltClient::simple_exchange(ClientRequest request, const char* label) {
  // Not cancellable: these answers come at once.
  x_ = Exchange{};
  std::optional<BoltClientError> failure;
  try {
    co_await send(request);
    BoltResponse answer = co_await receive();
    if (answer.kind == BoltResponse::Kind::Failure) {
      auto [code, message] = failure_code_and_message(answer.metadata);
      throw BoltClientError::failure(std::string(label) + " failed: " + code, std::move(message));
    }
    if (answer.kind != BoltResponse::Kind::Success) {
      throw BoltClientError::protocol("expected SUCCESS after " + std::string(label) + ", got " +
                                      response_debug_text(answer));
    }
  } catch (const BoltClientError& e) {
    failure = judge_failure(e);
  }
  x_ = Exchange{};
  if (failure) throw *failure;
}

BackendStatus BoltClient::simple(ClientRequest request, const char* label) {
  if (std::optional<std::string> error = reconnect()) return BackendStatus::failure(*error);
  try {
    run_on(strand_, simple_exchange(std::move(request), label));
    return backend_ok();
  } catch (const BoltClientError& e) {
    return BackendStatus::failure(e.what());
  }
}

BackendStatus BoltClient::begin() { return simple(sb::Begin{extra()}, "BEGIN"); }
BackendStatus BoltClient::commit() { return simple(sb::Commit{}, "COMMIT"); }
BackendStatus BoltClient::rollback() { return simple(sb::Rollback{}, "ROLLBACK"); }

void BoltClient::close() {
  if (!alive_) {
    if (connection_.stream) connection_.stream->close();
    return;
  }
  auto goodbye = [](BoltStream& s) -> Task<void> {
    try {
      const ClientRequest goodbye = sb::Goodbye{};
      co_await bolt_write_chunks(s, goodbye);
    } catch (...) {
    }
  };
  try {
    run_on(strand_, goodbye(*connection_.stream));
  } catch (...) {
  }
  connection_.stream->close();
}

BackendStatus BoltClient::use_database(std::string_view name) {
  database_ = std::string(name);
  connection_.database = database_;
  return backend_ok();
}

std::string BoltClient::describe_target() const {
  return (tls_ ? "bolt+s://" : "bolt://") + address_;
}

std::vector<std::string> BoltClient::schema_names() { return fetch_schema_names(*this); }

GraphCounts BoltClient::graph_counts() { return fetch_graph_counts(*this); }

}  // namespace lumivale::cli::bolt
