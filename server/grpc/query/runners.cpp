#include "server/grpc/query/runners.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/result_stream.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "cypher/statement_deadline.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/grpc/value_convert.h"
#include "server/notification/generate_notifications.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/registry/grpc_bookmarks.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::grpc_api {
namespace {

using Clock = std::chrono::steady_clock;
using cypher::session::QueryKind;

constexpr std::chrono::milliseconds kWriterSlice{5};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const char* query_type(QueryKind kind) {
  switch (kind) {
    case QueryKind::Read:
      return "r";
    case QueryKind::Write:
      return "w";
    case QueryKind::ReadWrite:
      return "rw";
    case QueryKind::Schema:
      return "s";
  }
  return "r";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The earlier of the request's and the server's deadline.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<std::int64_t> deadline_ns(std::optional<Clock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
  return statement::deadline_after(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

// Hands on records in batches; the batch being filled is lost when the statement fails.
class Batcher {
 public:
  explicit Batcher(const ItemSink& sink) : sink_(sink) { batch_.reserve(kRecordBatch); }

  bool add(cypher::executor::Record record) {
    v1::QueryResultItem item;
    v1::QueryRecord& out = *item.mutable_record();
    out.mutable_values()->Reserve(static_cast<int>(record.size()));
    for (cypher::CypherValue& v : record) cypher_value_to_grpc(std::move(v), *out.add_values());
    batch_.push_back(std::move(item));
    return batch_.size() < kRecordBatch || flush();
  }

  bool flush() {
    bool open = true;
    for (v1::QueryResultItem& item : batch_) {
      if (open) open = sink_(std::move(item));
    }
    batch_.clear();
    return open;
  }

 private:
  const ItemSink& sink_;
  std::vector<v1::QueryResultItem> batch_;
};

struct Summary {
  cypher::eval::QueryStatistics statistics;
  QueryKind kind = QueryKind::Read;
  std::optional<cypher::CypherValue> plan;
  std::optional<std::string> bookmark;
};

// The column names as the client wrote them: the literals the plan cache lifted into $__spN are
// put back ("RETURN 1" answers the column "1").
v1::QueryResultItem header_item(const std::vector<std::string>& columns,
                                const cypher::session::ParameterizedQuery* normalized = nullptr) {
  v1::QueryResultItem item;
  // Set even without columns, so a statement that returns none still answers a header.
  v1::QueryHeader& header = *item.mutable_header();
  for (const std::string& c : columns) {
    header.add_columns(normalized && !normalized->literals.empty()
                           ? cypher::session::restore_literal_text(c, *normalized)
                           : c);
  }
  return item;
}

v1::QueryResultItem summary_item(Summary s, const QueryRequest& request,
                                 const std::string& database,
                                 const std::vector<notification::Notification>& notes,
                                 Clock::time_point start, double available_ms) {
  v1::QueryResultItem item;
  v1::QuerySummary& out = *item.mutable_summary();
  v1::QueryCounters& c = *out.mutable_counters();
  const cypher::eval::QueryStatistics& st = s.statistics;
  c.set_nodes_created(st.nodes_created);
  c.set_nodes_deleted(st.nodes_deleted);
  c.set_relationships_created(st.relationships_created);
  c.set_relationships_deleted(st.relationships_deleted);
  c.set_properties_set(st.properties_set);
  c.set_labels_added(st.labels_added);
  c.set_labels_removed(st.labels_removed);
  c.set_indexes_added(st.indexes_added);
  c.set_indexes_removed(st.indexes_removed);
  c.set_constraints_added(st.constraints_added);
  c.set_constraints_removed(st.constraints_removed);
  out.set_contains_updates(!(st == cypher::eval::QueryStatistics{}));
  out.set_query_type(query_type(s.kind));
  if (request.bookmark && s.bookmark) out.set_bookmark(*s.bookmark);
  out.set_database(database);
  out.set_available_after_ms(available_ms);
  out.set_consumed_after_ms(ms_since(start));
  if (request.notifications) notifications_to_grpc(notes, *out.mutable_notifications());
  if (s.plan) cypher_value_to_grpc(std::move(*s.plan), *out.mutable_plan());
  return item;
}

// A whole result: header, records, summary.
bool send_complete(cypher::session::QueryResult result, const ItemSink& sink,
                   Summary summary, const QueryRequest& request, const std::string& database,
                   const std::vector<notification::Notification>& notes, Clock::time_point start,
                   const cypher::session::ParameterizedQuery* normalized = nullptr) {
  if (!sink(header_item(result.columns, normalized))) return false;
  const double available = ms_since(start);
  Batcher batcher(sink);
  for (cypher::executor::Record& r : result.records) {
    if (!batcher.add(std::move(r))) return false;
  }
  if (!batcher.flush()) return false;
  summary.statistics = result.statistics;
  summary.kind = result.kind;
  summary.plan = std::move(result.plan);
  return sink(summary_item(std::move(summary), request, database, notes, start, available));
}

}  // namespace

bool send_complete_result(cypher::session::QueryResult result, const ItemSink& sink,
                          const QueryRequest& request, const std::string& database,
                          Clock::time_point start) {
  return send_complete(std::move(result), sink, Summary{}, request, database, {}, start);
}

notification::NotificationSeverity grpc_min_severity(std::string_view text) {
  const std::string u = upper(text);
  if (u == "OFF") return notification::NotificationSeverity::OFF;
  if (u == "INFORMATION") return notification::NotificationSeverity::INFORMATION;
  return notification::NotificationSeverity::WARNING;
}

::grpc::Status run_query_blocking(CallContext& call, const QueryRequest& request,
                                  const ItemSink& sink) {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  if (auto s = resolve_grpc_database(*call.service.registry, request.database, handle, database);
      !s.ok()) {
    return s;
  }
  if (auto s = registry::check_grpc_bookmarks(request.bookmarks, handle->graph()); !s.ok()) {
    return s;
  }
  const std::optional<std::string>& user = call.caller.user_name;
  statement::Statement st;
  try {
    st = statement::prepare_statement(handle->graph(), request.text, request.parameters, user,
                                      false);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  }
  // The compiled plan decides: a writing procedure is a write whatever the text looks like.
  const bool writes = st.writes();
  if (writes) {
    if (auto s = require_write_privilege(call.caller); !s.ok()) return s;
    if (request.read_mode) {
      return grpc_status_new(::grpc::StatusCode::PERMISSION_DENIED,
                             "writing in read access mode not allowed");
    }
    if (handle->read_only()) {
      return grpc_status_new(::grpc::StatusCode::PERMISSION_DENIED, "database is read-only");
    }
  }
  const std::optional<Clock::time_point> deadline = earliest(request.deadline, call.deadline());
  if (deadline && Clock::now() >= *deadline) {
    return grpc_status_new(::grpc::StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
  }
  std::vector<std::string> categories;
  for (const std::string& c : request.disabled_categories) categories.push_back(upper(c));
  std::vector<notification::Notification> notes;
  if (request.notifications) {
    notes = notification::generate_notifications(request.text, handle->graph(),
                                                 request.min_severity, categories);
  }

  if (!writes) {
    std::optional<core::ReadTx> tx;
    try {
      tx.emplace(handle->graph().begin_read());
    } catch (const core::GraphError& e) {
      if (e.kind() == core::GraphErrorKind::TooManyReaders) {
        return grpc_status_new(::grpc::StatusCode::RESOURCE_EXHAUSTED, e.what());
      }
      return graph_error_to_status(e);
    }
    const std::optional<std::int64_t> ns = deadline_ns(deadline);
    try {
      cypher::session::PreparedStream opened =
          statement::open_read(*tx, st, user, ns, nullptr, database);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        send_complete(std::move(*done), sink, Summary{}, request, database, notes, start,
                      st.normalized.get());
        return ::grpc::Status::OK;
      }
      auto& stream = std::get<cypher::executor::ResultStream>(opened);
      // Every pull runs under the statement's deadline and user, cleared when it ends.
      statement::StatementThreadGuard guard(user, ns, nullptr, database);
      if (!sink(header_item(stream.columns(), st.normalized.get()))) return ::grpc::Status::OK;
      const double available = ms_since(start);
      Batcher batcher(sink);
      while (std::optional<cypher::executor::Record> r = stream.next_output_record(*tx)) {
        if (!batcher.add(std::move(*r))) return ::grpc::Status::OK;
      }
      if (!batcher.flush()) return ::grpc::Status::OK;
      cypher::executor::ResultStream::Summary done = stream.finish();
      Summary summary{done.statistics, done.kind, std::move(done.plan), std::nullopt};
      sink(summary_item(std::move(summary), request, database, notes, start, available));
    } catch (const cypher::CypherError& e) {
      return grpc_error_status(e);
    }
    return ::grpc::Status::OK;
  }

  // The single writer lock, tried in short slices: between two the pool thread is given back,
  // so the writer holding the lock always finds one to finish on.
  Clock::time_point slice_end = Clock::now() + kWriterSlice;
  if (deadline && *deadline < slice_end) slice_end = *deadline;
  std::optional<core::WriteTx> tx = handle->graph().begin_write_until(slice_end);
  if (!tx) {
    if (deadline && Clock::now() >= *deadline) {
      return grpc_status_new(::grpc::StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
    }
    return call.later();
  }
  statement::WriteOutcome written;
  try {
    written = statement::run_write(*handle, std::move(*tx), st, user, deadline_ns(deadline),
                                   nullptr, false, database);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  } catch (const statement::CommitError& e) {
    return grpc_status_new(::grpc::StatusCode::INTERNAL, e.what());
  }
  const cypher::eval::QueryStatistics& counts = written.result.statistics;
  if (counts.indexes_added + counts.indexes_removed + counts.constraints_added +
          counts.constraints_removed >
      0) {
    cypher::session::process_plan_cache().clear();
  }
  Summary summary;
  summary.bookmark = core::bookmark_text(written.committed);
  send_complete(std::move(written.result), sink, std::move(summary), request, database, notes,
                start, st.normalized.get());
  return ::grpc::Status::OK;
}

::grpc::Status run_query_in_transaction(CallContext& call, const std::string& transaction_id,
                                        const QueryRequest& request, const ItemSink& sink) {
  const Clock::time_point start = Clock::now();
  Acquired acquired =
      call.service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
  if (acquired.queued) return call.park();
  if (!acquired.status.ok()) return acquired.status;
  GrpcSession& session = acquired.turn->session();
  // Copies: the turn may be let go before the answer is sent.
  const std::shared_ptr<registry::DatabaseHandle> held_handle = session.database;
  registry::DatabaseHandle& handle = *held_handle;
  const std::string database = session.database_name;
  if (auto s = registry::check_grpc_bookmarks(request.bookmarks, handle.graph()); !s.ok()) {
    return s;
  }
  const std::optional<std::string>& user = call.caller.user_name;
  const std::optional<Clock::time_point> deadline =
      earliest(earliest(request.deadline, call.deadline()), session.end_point());
  const core::GraphAccess& graph =
      session.write ? static_cast<const core::GraphAccess&>(*session.write) : *session.read;

  // Statements that differ only in their literals share one plan; it is compiled against the
  // transaction, whose own schema changes stamp it with a generation nobody else sees.
  const std::shared_ptr<const cypher::session::ParameterizedQuery> normalized =
      statement::normalize_literals(request.text);
  const std::string_view prepare_text =
      normalized ? std::string_view(normalized->text) : std::string_view(request.text);
  const cypher::eval::ParameterMap parameters =
      statement::merge_literals(request.parameters, normalized.get());
  const auto told = [&normalized](const cypher::CypherError& e) {
    return grpc_error_status(normalized ? cypher::session::error_in_original_text(e, *normalized)
                                        : e);
  };
  const std::optional<std::int64_t> ns = deadline_ns(deadline);
  statement::StatementThreadGuard guard(user, ns, nullptr, database);
  std::shared_ptr<const cypher::session::PreparedQuery> prepared;
  try {
    prepared = cypher::session::prepare_cached(graph, prepare_text, parameters).query;
  } catch (const cypher::CypherError& e) {
    return told(e);
  }
  if (prepared->kind != QueryKind::Read) {
    if (auto s = require_write_privilege(call.caller); !s.ok()) return s;
    if (!session.write) {
      return grpc_status_new(::grpc::StatusCode::PERMISSION_DENIED,
                             session.read_mode ? "writing in read access mode not allowed"
                                               : "database is read-only");
    }
    if (handle.read_only()) {
      return grpc_status_new(::grpc::StatusCode::PERMISSION_DENIED, "database is read-only");
    }
  }
  if (deadline && Clock::now() >= *deadline) {
    return grpc_status_new(::grpc::StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
  }
  std::vector<std::string> categories;
  for (const std::string& c : request.disabled_categories) categories.push_back(upper(c));
  std::vector<notification::Notification> notes;
  if (request.notifications) {
    notes = notification::generate_notifications(request.text, handle.graph(),
                                                 request.min_severity, categories);
  }

  if (session.read) {
    // The snapshot cannot change under the statement: its rows are pulled as the client reads.
    try {
      cypher::session::PreparedStream opened =
          cypher::session::open_prepared_stream(*session.read, prepared, parameters);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        send_complete(std::move(*done), sink, Summary{}, request, database, notes, start,
                      normalized.get());
        return ::grpc::Status::OK;
      }
      auto& stream = std::get<cypher::executor::ResultStream>(opened);
      if (!sink(header_item(stream.columns(), normalized.get()))) return ::grpc::Status::OK;
      const double available = ms_since(start);
      Batcher batcher(sink);
      while (std::optional<cypher::executor::Record> r = stream.next_output_record(*session.read)) {
        if (!batcher.add(std::move(*r))) return ::grpc::Status::OK;
      }
      if (!batcher.flush()) return ::grpc::Status::OK;
      cypher::executor::ResultStream::Summary done = stream.finish();
      Summary summary{done.statistics, done.kind, std::move(done.plan), std::nullopt};
      sink(summary_item(std::move(summary), request, database, notes, start, available));
    } catch (const cypher::CypherError& e) {
      return told(e);
    }
    return ::grpc::Status::OK;
  }

  // A statement is whole or absent: a failure takes the transaction back to where it began.
  core::WriteTx& tx = *session.write;
  const core::WriteTx::Savepoint mark = tx.savepoint();
  cypher::session::QueryResult result;
  try {
    result = cypher::session::execute_prepared(tx, prepared, parameters);
  } catch (const cypher::CypherError& e) {
    tx.rollback_to(mark);
    return told(e);
  } catch (...) {
    tx.rollback_to(mark);
    throw;
  }
  // The result is whole in memory: the transaction goes to the next call before the answer is
  // sent, so a client that reads slowly (or not at all) never holds the writer lock.
  acquired.turn.reset();
  send_complete(std::move(result), sink, Summary{}, request, database, notes, start,
                normalized.get());
  return ::grpc::Status::OK;
}

}  // namespace lumivale::server::grpc_api
