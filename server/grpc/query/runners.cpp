#include "server/grpc/query/runners.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/result_stream.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "cypher/statement_deadline.h"
#include "server/grpc/bookmark_check.h"
#include "server/grpc/reader_slot.h"
#include "server/grpc/sessions/first_write.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/grpc/value_convert.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"
#include "server/statement/notifications.h"
#include "server/statement/running_statements.h"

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

struct Summary {
  cypher::eval::QueryStatistics statistics;
  QueryKind kind = QueryKind::Read;
  std::optional<cypher::CypherValue> plan;
  std::optional<std::string> bookmark;
};

// What the header and the summary of one statement carry besides its result.
struct Answer {
  bool notifications = true;
  bool bookmark = true;
  std::string database;
  std::vector<notification::Notification> notes;
  Clock::time_point start;
  // The statement's own literals, put back into the column names.
  std::shared_ptr<const cypher::session::ParameterizedQuery> normalized;

  // Items go out as those of QueryChannelResponse, with this request id.
  bool channel = false;
  std::uint64_t request_id = 0;

  Answer(const QueryRequest& request, std::string db, std::vector<notification::Notification> n,
         Clock::time_point s,
         std::shared_ptr<const cypher::session::ParameterizedQuery> norm = nullptr)
      : notifications(request.notifications),
        bookmark(request.bookmark),
        database(std::move(db)),
        notes(std::move(n)),
        start(s),
        normalized(std::move(norm)),
        channel(request.channel_items),
        request_id(request.request_id) {}

  // `item` (a QueryResultItem's bytes) as it goes out.
  std::string framed(std::string&& item) const;
};

// The bytes of a QueryResultItem as those of the QueryChannelResponse of request `id`: the
// request id first (none for 0), then the same header, record or summary, whose field numbers
// are one higher there. Every item starts with its one-byte tag.
std::string channel_item(std::uint64_t id, std::string&& item) {
  if (item.empty()) return std::move(item);
  item[0] = static_cast<char>(item[0] + 8);
  if (id == 0) return std::move(item);
  std::string out;
  out.reserve(item.size() + 11);
  out.push_back(0x08);  // request_id, varint
  for (; id >= 0x80; id >>= 7) out.push_back(static_cast<char>(id | 0x80));
  out.push_back(static_cast<char>(id));
  out.append(item);
  return out;
}

std::string Answer::framed(std::string&& item) const {
  return channel ? channel_item(request_id, std::move(item)) : std::move(item);
}

// The column names as the client wrote them: the literals the plan cache lifted into $__spN are
// put back ("RETURN 1" answers the column "1").
std::string header_item(const std::vector<std::string>& columns, const Answer& answer) {
  v1::QueryResultItem item;
  // Set even without columns, so a statement that returns none still answers a header.
  v1::QueryHeader& header = *item.mutable_header();
  const cypher::session::ParameterizedQuery* normalized = answer.normalized.get();
  for (const std::string& c : columns) {
    header.add_columns(statement::client_column(c, normalized));
  }
  return item.SerializeAsString();
}

std::string record_item(cypher::executor::Record&& record) {
  std::string item;
  append_record_item(std::move(record), item);
  return item;
}

std::string summary_item(Summary s, const Answer& answer, double available_ms) {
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
  if (answer.bookmark && s.bookmark) out.set_bookmark(*s.bookmark);
  out.set_database(answer.database);
  out.set_available_after_ms(available_ms);
  out.set_consumed_after_ms(ms_since(answer.start));
  if (answer.notifications) notifications_to_grpc(answer.notes, *out.mutable_notifications());
  if (s.plan) cypher_value_to_grpc(std::move(*s.plan), *out.mutable_plan());
  return item.SerializeAsString();
}

// The items of one statement, handed on a slice at a time: until the sink is full (the
// statement then waits, holding no pool thread, and the call resumes it) or the statement is
// over. Records go in batches of kRecordBatch, the header with the first one: a batch is pulled
// whole before any of it is handed on, so a failure drops the records of the batch being filled
// and nothing else.
// A thread keeps a buffer of up to this many bytes for the rows it encodes.
constexpr std::size_t kKeptRowBytes = 64 * 1024;

class StatementItems : public PausedWork {
 public:
  explicit StatementItems(ItemSink sink) : sink_(std::move(sink)) {}

  std::optional<Status> resume() override { return hand_on(); }

 protected:
  // Appends the next items to `out` (empty), or ends the statement with end(); a failure leaves
  // no record of the batch in `out`.
  virtual void produce(std::vector<std::string>& out) = 0;
  void end(Status status = Status::OK) {
    done_ = true;
    status_ = std::move(status);
  }

  std::optional<Status> hand_on() {
    for (;;) {
      while (next_ < pending_.size()) {
        // As much of the batch as there is room for at once: its first write starts with the
        // rest ready behind it.
        const Offered offered = sink_(pending_, next_);
        // Nobody reads any more: nothing more is pulled, the call ends cancelled.
        if (offered == Offered::kGone) return Status::OK;
        if (offered == Offered::kFull) {
          if (next_ == pending_.size() && done_) return status_;
          return std::nullopt;
        }
      }
      pending_.clear();
      next_ = 0;
      if (done_) return status_;
      produce(pending_);
    }
  }

 private:
  ItemSink sink_;
  std::vector<std::string> pending_;
  std::size_t next_ = 0;
  bool done_ = false;
  Status status_;
};

// Starts handing on `items`: the call's status when they all went at once, else the statement
// waits in call.paused.
Status hand_on(CallContext& call, std::shared_ptr<StatementItems> items) {
  if (std::optional<Status> done = items->resume()) return *done;
  call.paused = std::move(items);
  return Status::OK;
}

// A whole result in memory: header, records, summary.
class CompleteItems final : public StatementItems {
 public:
  CompleteItems(ItemSink sink, cypher::session::QueryResult result, Summary summary, Answer answer)
      : StatementItems(std::move(sink)),
        result_(std::move(result)),
        summary_(std::move(summary)),
        answer_(std::move(answer)) {}

  // What the result's values may still read (the transaction they came from), kept until the
  // last item is handed on.
  std::shared_ptr<void> keep;

 private:
  void produce(std::vector<std::string>& out) override {
    if (!header_sent_) {
      out.push_back(answer_.framed(header_item(result_.columns, answer_)));
      header_sent_ = true;
      available_ = ms_since(answer_.start);
    }
    std::vector<cypher::executor::Record>& records = result_.records;
    const std::size_t stop = std::min(records.size(), next_record_ + kRecordBatch);
    for (; next_record_ < stop; ++next_record_) {
      out.push_back(answer_.framed(record_item(std::move(records[next_record_]))));
    }
    if (next_record_ < records.size()) return;
    summary_.statistics = result_.statistics;
    summary_.kind = result_.kind;
    summary_.plan = std::move(result_.plan);
    out.push_back(answer_.framed(summary_item(std::move(summary_), answer_, available_)));
    end();
  }

  cypher::session::QueryResult result_;
  Summary summary_;
  Answer answer_;
  bool header_sent_ = false;
  std::size_t next_record_ = 0;
  double available_ = 0;
};

// A read pulled from the engine's stream as the client reads. It owns what the stream reads
// (its transaction or its transaction's turn, the database, the compiled statement); every slice
// runs under the statement's deadline, user and cancel flag on whichever thread resumes it.
class StreamedItems final : public StatementItems {
 public:
  StreamedItems(ItemSink sink, Answer answer, std::optional<std::string> user,
                std::optional<std::int64_t> deadline_ns,
                std::shared_ptr<const std::atomic<bool>> client_gone, bool original_text_errors)
      : StatementItems(std::move(sink)),
        answer_(std::move(answer)),
        user_(std::move(user)),
        deadline_ns_(deadline_ns),
        client_gone_(std::move(client_gone)),
        original_text_errors_(original_text_errors) {}

  std::optional<Status> resume() override {
    statement::StatementThreadGuard guard(user_, deadline_ns_, client_gone_, answer_.database);
    try {
      return hand_on();
    } catch (const cypher::CypherError& e) {
      // The statement's own failure: what pulling met is reported by produce(); this is a
      // failure of the stream's end.
      return told(e);
    }
  }

  // What the stream reads, kept for its whole life.
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::optional<SessionTurn> turn;
  std::optional<core::ReadTx> tx;
  statement::Statement statement;
  std::shared_ptr<const cypher::session::PreparedQuery> prepared;
  const core::GraphAccess* graph = nullptr;
  // Declared last: it goes before what it reads.
  std::optional<cypher::executor::ResultStream> stream;

  // Takes the statement's open stream, whose rows come already encoded from here on (by the
  // pulling thread, or ahead by a streaming pipeline's workers), each as its QueryResultItem's
  // bytes behind their length in four bytes.
  void open(cypher::executor::ResultStream opened) {
    stream.emplace(std::move(opened));
    stream->want_encoded([slots = stream->result_column_slots()](const cypher::frame::Row& row,
                                                                 const core::GraphAccess& view,
                                                                 std::vector<std::uint8_t>& out) {
      thread_local std::string item;
      item.clear();
      append_row_record_item(row.slots(), slots, view, item);
      const auto n = static_cast<std::uint32_t>(item.size());
      const std::size_t at = out.size();
      out.resize(at + 4 + item.size());
      std::uint8_t* p = out.data() + at;
      p[0] = static_cast<std::uint8_t>(n);
      p[1] = static_cast<std::uint8_t>(n >> 8);
      p[2] = static_cast<std::uint8_t>(n >> 16);
      p[3] = static_cast<std::uint8_t>(n >> 24);
      std::memcpy(p + 4, item.data(), item.size());
      // A rare huge row leaves no lasting buffer behind on the thread.
      if (item.capacity() > kKeptRowBytes) std::string().swap(item);
    });
  }

 private:
  Status told(const cypher::CypherError& e) const {
    const cypher::session::ParameterizedQuery* normalized = answer_.normalized.get();
    return grpc_error_status(original_text_errors_ && normalized
                                 ? cypher::session::error_in_original_text(e, *normalized)
                                 : e);
  }

  void produce(std::vector<std::string>& out) override {
    // The header goes with the first records: a short result is then written in one go.
    if (!header_sent_) {
      out.push_back(answer_.framed(header_item(stream->columns(), answer_)));
      header_sent_ = true;
      available_ = ms_since(answer_.start);
    }
    const std::size_t first = out.size();
    out.reserve(first + kRecordBatch + 1);
    try {
      encoded_.clear();
      std::size_t taken = 0;
      bool over = false;
      while (taken < kRecordBatch) {
        const std::size_t n = stream->next_encoded(*graph, encoded_, kRecordBatch - taken,
                                                   std::numeric_limits<std::size_t>::max());
        if (n == 0) {
          over = true;
          break;
        }
        taken += n;
      }
      if (taken > 0) {
        // The statement's deadline, its cancel and a termination, once a batch.
        cypher::eval::QueryContextGuard context(stream->context());
        cypher::eval::check_deadline();
      }
      for (std::size_t at = 0; at + 4 <= encoded_.size();) {
        const std::size_t n = std::size_t{encoded_[at]} | (std::size_t{encoded_[at + 1]} << 8) |
                              (std::size_t{encoded_[at + 2]} << 16) |
                              (std::size_t{encoded_[at + 3]} << 24);
        const char* bytes = reinterpret_cast<const char*>(encoded_.data() + at + 4);
        out.push_back(answer_.framed(std::string(bytes, n)));
        at += 4 + n;
      }
      if (over) {
        cypher::executor::ResultStream::Summary done = stream->finish();
        Summary summary{done.statistics, done.kind, std::move(done.plan), std::nullopt};
        out.push_back(answer_.framed(summary_item(std::move(summary), answer_, available_)));
        end();
      }
    } catch (const cypher::CypherError& e) {
      out.resize(first);
      end(told(e));
    }
  }

  // The rows of the batch being pulled, as the stream encodes them.
  std::vector<std::uint8_t> encoded_;

  Answer answer_;
  std::optional<std::string> user_;
  std::optional<std::int64_t> deadline_ns_;
  std::shared_ptr<const std::atomic<bool>> client_gone_;
  bool original_text_errors_;
  bool header_sent_ = false;
  double available_ = 0;
};

// The notifications the request asked for (none unless it asked): its categories are matched in
// any case.
std::vector<notification::Notification> notifications(const QueryRequest& request,
                                                      const core::SharedGraph& graph) {
  if (!request.notifications) return {};
  std::vector<std::string> categories;
  for (const std::string& c : request.disabled_categories) categories.push_back(upper(c));
  return statement::statement_notifications(request.text, graph, request.min_severity, categories);
}

}  // namespace

Status send_complete_result(CallContext& call, cypher::session::QueryResult result,
                            const ItemSink& sink, const QueryRequest& request,
                            const std::string& database, Clock::time_point start) {
  return hand_on(call, std::make_shared<CompleteItems>(sink, std::move(result), Summary{},
                                                       Answer(request, database, {}, start)));
}

notification::NotificationSeverity grpc_min_severity(std::string_view text) {
  const std::string u = upper(text);
  if (u == "OFF") return notification::NotificationSeverity::OFF;
  if (u == "INFORMATION") return notification::NotificationSeverity::INFORMATION;
  return notification::NotificationSeverity::WARNING;
}

Status run_query_blocking(CallContext& call, const QueryRequest& request, const ItemSink& sink) {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  if (auto s = resolve_grpc_database(*call.service.registry, request.database, handle, database);
      !s.ok()) {
    return s;
  }
  if (auto s = check_grpc_bookmarks(request.bookmarks, handle->graph()); !s.ok()) {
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
  if (call.answers_may_be_dropped) call.answers_may_be_dropped(!writes);
  if (writes) {
    if (auto s = require_write_privilege(call.caller); !s.ok()) return s;
    if (request.read_mode) {
      return grpc_status_new(StatusCode::PERMISSION_DENIED,
                             "writing in read access mode not allowed");
    }
    if (handle->read_only()) {
      return grpc_status_new(StatusCode::PERMISSION_DENIED, "database is read-only");
    }
  }
  const std::optional<Clock::time_point> deadline = earliest(request.deadline, call.deadline());
  if (deadline && Clock::now() >= *deadline) {
    return grpc_status_new(StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
  }
  // A statement that reads only the list of running statements takes no reader slot.
  if (!writes && statement::reads_running_statements_only(*st.prepared)) {
    std::optional<cypher::session::QueryResult> done;
    try {
      done = statement::run_on_running_statements(handle->graph(), st.prepared,
                                                  st.merged_parameters, user, deadline_ns(deadline),
                                                  call.client_gone, database, st.text);
    } catch (const cypher::CypherError& e) {
      return grpc_error_status(e);
    }
    return hand_on(
        call, std::make_shared<CompleteItems>(sink, std::move(*done), Summary{},
                                              Answer(request, database, {}, start, st.normalized)));
  }
  // A full reader table is waited out before anything else is done for the statement.
  std::optional<core::ReadTx> read;
  if (!writes) {
    std::variant<core::ReadTx, Status> claimed = claim_grpc_reader(call, handle->graph(), deadline);
    if (auto* refused = std::get_if<Status>(&claimed)) return *refused;
    read.emplace(std::move(std::get<core::ReadTx>(claimed)));
  }
  std::vector<notification::Notification> notes = notifications(request, handle->graph());

  if (!writes) {
    const std::optional<std::int64_t> ns = deadline_ns(deadline);
    auto items = std::make_shared<StreamedItems>(
        sink, Answer(request, database, std::move(notes), start, st.normalized), user, ns,
        call.client_gone, false);
    items->tx.emplace(std::move(*read));
    items->handle = handle;
    items->graph = &*items->tx;
    items->statement = std::move(st);
    try {
      cypher::session::PreparedStream opened =
          statement::open_read(*items->tx, items->statement, user, ns, call.client_gone, database);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        auto complete = std::make_shared<CompleteItems>(
            sink, std::move(*done), Summary{},
            Answer(request, database, std::move(notes), start, items->statement.normalized));
        complete->keep = std::move(items);
        return hand_on(call, std::move(complete));
      }
      items->open(std::get<cypher::executor::ResultStream>(std::move(opened)));
    } catch (const cypher::CypherError& e) {
      return grpc_error_status(e);
    }
    return hand_on(call, std::move(items));
  }

  // The single writer lock, tried in short slices: between two the pool thread is given back,
  // so the writer holding the lock always finds one to finish on.
  Clock::time_point slice_end = Clock::now() + kWriterSlice;
  if (deadline && *deadline < slice_end) slice_end = *deadline;
  std::optional<core::WriteTx> tx = handle->graph().begin_write_until(slice_end);
  if (!tx) {
    if (deadline && Clock::now() >= *deadline) {
      return grpc_status_new(StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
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
    return grpc_status_new(StatusCode::INTERNAL, e.what());
  }
  const cypher::eval::QueryStatistics& counts = written.result.statistics;
  if (counts.indexes_added + counts.indexes_removed + counts.constraints_added +
          counts.constraints_removed >
      0) {
    cypher::session::process_plan_cache().clear();
  }
  Summary summary;
  summary.bookmark = core::bookmark_text(written.committed);
  return hand_on(call, std::make_shared<CompleteItems>(
                           sink, std::move(written.result), std::move(summary),
                           Answer(request, database, std::move(notes), start, st.normalized)));
}

Status run_query_in_transaction(CallContext& call, const std::string& transaction_id,
                                const QueryRequest& request, const ItemSink& sink) {
  const Clock::time_point start = Clock::now();
  // A transaction's statements report what they changed when it commits: their answers go.
  if (call.answers_may_be_dropped) call.answers_may_be_dropped(false);
  Acquired acquired =
      call.service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
  if (acquired.queued) return call.park();
  if (!acquired.status.ok()) return acquired.status;
  GrpcSession& session = acquired.turn->session();
  // Copies: the turn may be let go before the answer is sent.
  const std::shared_ptr<registry::DatabaseHandle> held_handle = session.database;
  registry::DatabaseHandle& handle = *held_handle;
  const std::string database = session.database_name;
  if (auto s = check_grpc_bookmarks(request.bookmarks, handle.graph()); !s.ok()) {
    return s;
  }
  const std::optional<std::string>& user = call.caller.user_name;
  const std::optional<Clock::time_point> deadline =
      earliest(earliest(request.deadline, call.deadline()), session.end_point());
  // A write-mode transaction that has neither read nor written compiles against the database as
  // it stands, which is what its snapshot or its write transaction will see.
  std::optional<core::UnregisteredReadView> unheld;
  if (!session.write && !session.read) unheld.emplace(handle.graph());
  const core::GraphAccess& graph =
      session.write  ? static_cast<const core::GraphAccess&>(*session.write)
      : session.read ? static_cast<const core::GraphAccess&>(*session.read)
                     : *unheld;

  // Statements that differ only in their literals share one plan; it is compiled against the
  // transaction, whose own schema changes stamp it with a generation nobody else sees.
  const std::shared_ptr<const cypher::session::ParameterizedQuery> normalized =
      statement::normalize_literals(request.text);
  const std::string_view prepare_text =
      normalized ? std::string_view(normalized->text) : std::string_view(request.text);
  statement::release_pages_for_bulk(request.parameters);
  const cypher::eval::ParameterMap parameters =
      statement::merge_literals(request.parameters, normalized.get());
  const auto told = [&normalized](const cypher::CypherError& e) {
    return grpc_error_status(normalized ? cypher::session::error_in_original_text(e, *normalized)
                                        : e);
  };
  const std::optional<std::int64_t> ns = deadline_ns(deadline);
  // Until the statement has run (a write) or its stream is open (a read): the items are handed
  // on under a guard of their own.
  std::optional<statement::StatementThreadGuard> guard;
  guard.emplace(user, ns, nullptr, database, request.text);
  std::shared_ptr<const cypher::session::PreparedQuery> prepared;
  try {
    prepared = cypher::session::prepare_cached(graph, prepare_text, parameters).query;
  } catch (const cypher::CypherError& e) {
    return told(e);
  }
  if (prepared->kind != QueryKind::Read) {
    if (auto s = require_write_privilege(call.caller); !s.ok()) return s;
    if (handle.read_only()) {
      return grpc_status_new(StatusCode::PERMISSION_DENIED, "database is read-only");
    }
    if (!session.write) {
      // Allowed to write: the transaction becomes the writer before the statement runs, and the
      // statement is compiled again on it.
      if (auto s = become_writer(call, transaction_id, session); !s.ok()) return s;
      try {
        prepared = cypher::session::prepare_cached(*session.write, prepare_text, parameters).query;
      } catch (const cypher::CypherError& e) {
        return told(e);
      }
    }
  } else if (!session.write && !session.read) {
    if (auto s = ensure_snapshot(call, session); !s.ok()) return s;
  }
  if (deadline && Clock::now() >= *deadline) {
    return grpc_status_new(StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
  }
  std::vector<notification::Notification> notes = notifications(request, handle.graph());

  if (session.read) {
    // The snapshot cannot change under the statement: its rows are pulled as the client reads,
    // the transaction's turn held until the last one is handed on.
    std::optional<cypher::session::PreparedStream> open;
    try {
      open.emplace(cypher::session::open_prepared_stream(*session.read, prepared, parameters));
    } catch (const cypher::CypherError& e) {
      return told(e);
    }
    cypher::session::PreparedStream& opened = *open;
    guard.reset();
    if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
      auto complete = std::make_shared<CompleteItems>(
          sink, std::move(*done), Summary{},
          Answer(request, database, std::move(notes), start, normalized));
      complete->keep = std::make_shared<SessionTurn>(std::move(*acquired.turn));
      acquired.turn.reset();
      return hand_on(call, std::move(complete));
    }
    auto items = std::make_shared<StreamedItems>(
        sink, Answer(request, database, std::move(notes), start, normalized), user, ns,
        call.client_gone, true);
    items->handle = held_handle;
    items->prepared = prepared;
    items->graph = &*session.read;
    items->turn.emplace(std::move(*acquired.turn));
    acquired.turn.reset();
    items->open(std::get<cypher::executor::ResultStream>(std::move(opened)));
    return hand_on(call, std::move(items));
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
  guard.reset();
  acquired.turn.reset();
  return hand_on(call, std::make_shared<CompleteItems>(
                           sink, std::move(result), Summary{},
                           Answer(request, database, std::move(notes), start, normalized)));
}

}  // namespace lumivale::server::grpc_api
