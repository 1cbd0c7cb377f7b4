#include "server/bolt/pull.h"

#include <algorithm>
#include <atomic>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/session.h"
#include "platform/clock.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/framing.h"
#include "server/bolt/log.h"
#include "server/bolt/record_row.h"
#include "server/bolt/run.h"
#include "server/bolt/server_error.h"
#include "server/bolt/summary.h"
#include "server/bolt/transaction.h"
#include "server/packstream/encode.h"
#include "server/registry/allocator.h"
#include "server/registry/database_handle.h"
#include "server/statement/inline_read.h"
#include "server/statement/reader_wait.h"
#include "server/statement/running_statements.h"

namespace lumivale::server::bolt {

namespace {

using PS = PackStreamValue;
using packstream::PackStreamKind;
using std::chrono::nanoseconds;

nanoseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(Clock::now() - t);
}

std::int64_t whole_us(nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// The time limit of this connection's reads: its own, else the server's.
std::optional<nanoseconds> read_limit(const BoltConnection& c) {
  if (c.tx_timeout) return *c.tx_timeout;
  if (c.settings->query_timeout) return nanoseconds(*c.settings->query_timeout);
  return std::nullopt;
}

void fail_into(BoltConnection& c, std::vector<std::uint8_t>& out, std::string_view code,
               std::string_view message) {
  append_response(out, c.fail(code, message));
}

void engine_failure_into(BoltConnection& c, std::vector<std::uint8_t>& out,
                         const cypher::CypherError& e) {
  const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
  fail_into(c, out, a.code, a.message);
}

void server_failure_into(BoltConnection& c, std::vector<std::uint8_t>& out, const ServerError& e) {
  const StatusAnswer a = neo_status_code(e);
  fail_into(c, out, a.code, a.message);
}

// When a read that began at `start` stops waiting for a reader slot, as on every front end
// (reader_wait.h); without any bound, as long as it takes (the idle limit frees slots in the end).
Clock::time_point slot_wait_deadline(const BoltConnection& c, Clock::time_point start) {
  const std::optional<nanoseconds> limit = read_limit(c);
  const std::optional<Clock::time_point> deadline = statement::reader_wait_deadline(
      start, limit ? std::optional(start + *limit) : std::nullopt, *c.settings);
  return deadline.value_or(start + std::chrono::hours(24 * 365));
}

void purge_after(std::uint64_t rows) {
  if (rows >= kPurgeRows) registry::purge_allocator_caches();
}

std::atomic<std::uint64_t> inline_starts{0};
std::atomic<std::uint64_t> inline_restarts{0};

// The deadline of a read's work on an I/O thread: its own, or the end of the inline budget when
// that comes first.
std::optional<std::int64_t> inline_deadline(std::optional<std::int64_t> deadline,
                                            Clock::time_point until) {
  const std::int64_t budget_end = deadline_after(
      std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(until - Clock::now())));
  return deadline ? std::min(*deadline, budget_end) : budget_end;
}

// Whether `e` is the time-out of the inline budget rather than of the read's own deadline.
bool out_of_inline_budget(const cypher::CypherError& e, std::optional<std::int64_t> deadline) {
  return e.kind() == cypher::CypherError::Kind::Runtime &&
         e.message() == cypher::eval::kQueryTimedOutMessage &&
         (!deadline || platform::monotonic_ns() < *deadline);
}

// Runs a deferred entry that reads only the list of running statements to its end, with no
// snapshot: nothing is waited for, however full the reader table is.
std::optional<BoltResponse> open_on_running_statements(
    BoltConnection& c, std::map<std::int64_t, PendingResult>::iterator it, PullJob* job) {
  PendingResult& r = it->second;
  const Clock::time_point start = Clock::now();
  Deferred deferred = std::move(std::get<Deferred>(r.body));
  r.body = Materialized{};
  const std::optional<nanoseconds> limit = read_limit(c);
  try {
    cypher::session::QueryResult done = statement::run_on_running_statements(
        c.database_handle->graph(), deferred.prepared, deferred.parameters, c.user,
        limit ? std::optional(deadline_after(*limit)) : std::nullopt, c.client_gone, c.database,
        deferred.text);
    r.statistics = done.statistics;
    r.query_type = static_cast<std::uint8_t>(done.kind);
    if (done.plan) r.plan_description = std::move(done.plan);
    r.body = Materialized{std::move(done.records), 0};
  } catch (const cypher::CypherError& e) {
    c.open_results.erase(it);
    const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
    return c.fail(a.code, a.message);
  }
  r.plan_execution_time = since(start);
  if (job) {
    job->opened_here = true;
    job->open_duration = r.plan_execution_time;
  }
  return std::nullopt;
}

// Opens a deferred entry on a fresh snapshot: a complete result becomes Materialized, an open
// stream becomes Streaming. On failure the entry is gone and the answer is returned; a refused
// snapshot enters FAILED only when `snapshot_fails` (PULL, not DISCARD).
std::optional<BoltResponse> open_entry(BoltConnection& c, std::int64_t qid, PullJob* job,
                                       bool snapshot_fails) {
  auto it = c.open_results.find(qid);
  PendingResult& r = it->second;
  if (const PreparedPtr& plan = std::get<Deferred>(r.body).prepared;
      plan && statement::reads_running_statements_only(*plan)) {
    return open_on_running_statements(c, it, job);
  }
  const Clock::time_point start = Clock::now();
  std::shared_ptr<registry::DatabaseHandle> database = c.database_handle;
  // A full reader table is waited out, up to the read's own deadline: other readers' slots
  // free as their streams end or go idle. A PULL waits in short slices (the connection pauses
  // between them, so no pool thread is parked for long); a DISCARD waits here.
  if (!r.slot_deadline) r.slot_deadline = slot_wait_deadline(c, start);
  Clock::time_point wait_until = *r.slot_deadline;
  if (job) wait_until = std::min(wait_until, start + kSlotWaitSlice);
  // An I/O thread only tries.
  const bool on_io_thread = job && job->inline_until;
  if (on_io_thread) wait_until = start;
  statement::ReaderClaim claim =
      statement::begin_read_for(database->graph(), wait_until, reader_caller(c));
  std::optional<core::ReadTx>& claimed = claim.read;
  if (claim.refusal) {
    c.open_results.erase(it);
    if (snapshot_fails) return c.fail(kResourceExhaustion, *claim.refusal);
    return c.failure(kResourceExhaustion, *claim.refusal);
  }
  if (!claimed) {
    if (job && Clock::now() < *r.slot_deadline) {
      job->waiting_for_slot = true;
      return std::nullopt;
    }
    c.open_results.erase(it);
    const std::string text = statement::too_many_readers_text();
    if (snapshot_fails) return c.fail(kTransientDatabaseError, text);
    return c.failure(kTransientDatabaseError, text);
  }
  Deferred deferred = std::move(std::get<Deferred>(r.body));
  r.body = Materialized{};
  auto read = std::make_unique<core::ReadTx>(std::move(*claimed));
  if (job && job->trace) job->trace->stage("begin_read");
  const std::optional<nanoseconds> limit = read_limit(c);
  const std::optional<std::int64_t> deadline =
      limit ? std::optional(deadline_after(*limit)) : std::nullopt;
  std::optional<cypher::session::PreparedStream> opened;
  try {
    // A read answered on the I/O thread is over within its small budget: it is not listed.
    StatementThreadGuard guard(
        c.user, on_io_thread ? inline_deadline(deadline, *job->inline_until) : deadline,
        c.client_gone, c.database, on_io_thread ? std::string_view() : deferred.text);
    opened.emplace(
        cypher::session::open_prepared_stream(*read, deferred.prepared, deferred.parameters));
  } catch (const cypher::CypherError& e) {
    if (job && job->trace) job->trace->stage("execute_prepared_lazy");
    if (on_io_thread && out_of_inline_budget(e, deadline)) {
      // Nothing ran that anyone saw: the pool starts the read again.
      r.body = std::move(deferred);
      inline_restarts.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    c.open_results.erase(it);
    const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
    return c.fail(a.code, a.message);
  }
  if (job && job->trace) job->trace->stage("execute_prepared_lazy");
  const nanoseconds open_duration = since(start);
  r.plan_execution_time = open_duration;
  if (job) {
    job->opened_here = true;
    job->open_duration = open_duration;
  }
  if (c.tx_timeout && open_duration > *c.tx_timeout) {
    c.open_results.erase(it);
    return c.fail(kTransactionTimedOut, timed_out_text(open_duration, *c.tx_timeout));
  }
  if (auto* done = std::get_if<cypher::executor::QueryResult>(&*opened)) {
    r.statistics = done->statistics;
    r.query_type = static_cast<std::uint8_t>(done->kind);
    if (done->plan) r.plan_description = std::move(done->plan);
    r.body = Materialized{std::move(done->records), 0};
    return std::nullopt;  // the snapshot is released here, before any record is sent
  }
  auto live = std::make_unique<LiveStream>(
      std::move(database), std::move(read),
      std::move(std::get<cypher::executor::ResultStream>(*opened)), c.bolt_major);
  live->executed = open_duration;
  r.body = Streaming{std::move(live)};
  if (on_io_thread) job->inline_origin = std::move(deferred);
  return std::nullopt;
}

std::atomic<std::uint64_t> rows_pulled{0};

// Appends the next records of a live stream to `out` as framed messages (see
// ResultStream::next_encoded); the number appended, 0 at the end.
std::size_t pull_records(LiveStream& live, std::vector<std::uint8_t>& out, std::size_t max_records,
                         std::size_t until_bytes) {
  const std::size_t n = live.stream.next_encoded(*live.read, out, max_records, until_bytes);
  rows_pulled.fetch_add(n, std::memory_order_relaxed);
  return n;
}

void set_batch_deadline(const BoltConnection& c, LiveStream& live) {
  std::optional<std::int64_t> deadline;
  if (std::optional<nanoseconds> limit = read_limit(c)) {
    deadline = deadline_after(*limit - live.executed);
  }
  // A stream of an explicit transaction ends with the transaction at the latest.
  if (c.transaction) {
    if (std::optional<Clock::time_point> end = c.transaction->deadline()) {
      const std::int64_t at =
          deadline_after(std::chrono::duration_cast<nanoseconds>(*end - Clock::now()));
      deadline = deadline ? std::min(*deadline, at) : at;
    }
  }
  live.stream.context().deadline_ns = deadline;
}

// The result is complete: its summary goes out and the state moves on.
void finish_result(BoltConnection& c, PullJob& job, PendingResult r, std::uint64_t rows,
                   std::vector<std::uint8_t>& out) {
  append_response(out, BoltResponse::success(build_result_summary(c, r)));
  job.done = true;
  c.result_finished();
  purge_after(rows);
}

void serve_materialized(BoltConnection& c, PullJob& job, std::vector<std::uint8_t>& out) {
  auto it = c.open_results.find(job.qid);
  auto& m = std::get<Materialized>(it->second.body);
  const std::size_t total = m.rows.size();
  const std::size_t already = static_cast<std::size_t>(job.records);
  const std::size_t end =
      job.n < 0 ? total : std::min<std::size_t>(total, m.cursor - already + job.n);
  const Clock::time_point batch_start = Clock::now();
  while (m.cursor < end) {
    const cypher::executor::Record& row = m.rows[m.cursor];
    PS::List values;
    values.reserve(row.size());
    for (const cypher::CypherValue& v : row) values.push_back(to_packstream(v, c.bolt_major));
    append_response(out, BoltResponse::record(std::move(values)));
    ++m.cursor;
    ++job.records;
    if (out.size() >= kHandOverBytes && m.cursor < end) return;  // more of this batch follows
  }
  if (end < total) {
    PackStreamMap meta;
    meta.emplace_back("has_more", PS::boolean(true));
    append_response(out, BoltResponse::success(std::move(meta)));
    job.done = true;
  } else {
    if (log_enabled(LogLevel::Debug)) {
      log_event(LogLevel::Debug, kConnectionTarget,
                "pull rows=" + std::to_string(job.records) + " exec_us=" +
                    std::to_string(job.opened_here ? whole_us(job.open_duration) : 0) +
                    " ser_us=" + std::to_string(whole_us(since(batch_start))) +
                    " total_us=" + std::to_string(whole_us(since(it->second.started))));
    }
    PendingResult r = std::move(it->second);
    c.open_results.erase(it);
    finish_result(c, job, std::move(r), total, out);
  }
  if (job.trace) {
    write_perf_line("[perf] PULL total=" + std::to_string(whole_ns(since(job.trace->start()))) +
                    "ns | " + job.trace->render());
  }
}

void serve_stream(BoltConnection& c, PullJob& job, std::vector<std::uint8_t>& out) {
  auto it = c.open_results.find(job.qid);
  LiveStream& live = *std::get<Streaming>(it->second.body).live;
  const std::size_t restart = out.size();  // records after the last hand-over start here
  const bool timing = job.trace.has_value();
  set_batch_deadline(c, live);
  const std::optional<std::int64_t> deadline = live.stream.context().deadline_ns;
  if (job.inline_until) {
    live.stream.context().deadline_ns = inline_deadline(deadline, *job.inline_until);
  }
  const Clock::time_point exec_start = Clock::now();
  auto fail_row = [&](auto&& answer) {
    live.executed += since(exec_start);
    out.resize(restart);
    c.open_results.erase(it);
    answer();
    job.done = true;
  };
  try {
    // The rows' reads share one entry of the snapshot's stripe; between rows a waiting writer
    // gets through.
    const core::StripeReadGuard held = live.read->hold();
    for (;; live.read->give_way()) {
      if (job.n >= 0 && job.records >= static_cast<std::uint64_t>(job.n)) {
        // The batch is full: look one row ahead to tell whether any remain.
        if (live.stream.has_more(*live.read)) {
          live.executed += since(exec_start);
          if (c.tx_timeout && live.executed > *c.tx_timeout) {
            out.resize(restart);
            const nanoseconds spent = live.executed;
            c.open_results.erase(it);
            fail_into(c, out, kTransactionTimedOut, timed_out_text(spent, *c.tx_timeout));
            job.done = true;
            return;
          }
          PackStreamMap meta;
          meta.emplace_back("has_more", PS::boolean(true));
          append_response(out, BoltResponse::success(std::move(meta)));
          job.done = true;
          return;
        }
        break;
      }
      std::size_t want = job.n >= 0 ? static_cast<std::size_t>(job.n) - job.records : SIZE_MAX;
      if (job.inline_until) {
        want = std::min<std::size_t>(want, statement::kInlineRecords - job.records);
      }
      const Clock::time_point t_enc = timing ? Clock::now() : Clock::time_point{};
      const std::size_t got = pull_records(live, out, want, kHandOverBytes);
      if (timing) job.encode += since(t_enc);
      if (got == 0) break;
      job.records += got;
      live.rows_sent += got;
      if (out.size() >= kHandOverBytes) {
        live.executed += since(exec_start);
        return;  // handed to the writer; the next call goes on
      }
      if (job.inline_until &&
          (job.records >= statement::kInlineRecords || Clock::now() >= *job.inline_until)) {
        live.executed += since(exec_start);
        return;  // the blocking pool goes on
      }
    }
  } catch (const cypher::CypherError& e) {
    if (job.inline_origin && out_of_inline_budget(e, deadline)) {
      // Nothing of this read has reached the client: the pool starts it again.
      out.resize(restart);
      job.records = 0;
      it->second.body = std::move(*job.inline_origin);
      job.inline_origin.reset();
      inline_restarts.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    fail_row([&] { engine_failure_into(c, out, e); });
    return;
  } catch (const ServerError& e) {
    fail_row([&] { server_failure_into(c, out, e); });
    return;
  }
  live.executed += since(exec_start);
  // The end of the result.
  PendingResult r = std::move(it->second);
  c.open_results.erase(it);
  auto& done_live = *std::get<Streaming>(r.body).live;
  cypher::executor::ResultStream::Summary s = done_live.stream.finish();
  r.statistics = s.statistics;
  r.query_type = static_cast<std::uint8_t>(s.kind);
  if (s.plan) r.plan_description = std::move(s.plan);
  r.plan_execution_time = done_live.executed;
  const std::uint64_t rows = done_live.rows_sent;
  if (log_enabled(LogLevel::Debug)) {
    log_event(LogLevel::Debug, kConnectionTarget,
              "pull rows=" + std::to_string(rows) +
                  " exec_us=" + std::to_string(whole_us(job.open_duration)) +
                  " ser_us=" + std::to_string(whole_us(since(job.loop_start))) +
                  " total_us=" + std::to_string(whole_us(since(r.started))));
  }
  if (job.trace) {
    job.trace->stage("frame_loop_total");
    job.trace->add("encode", job.encode);
    job.trace->add("write", job.write);
    write_perf_line(
        "[perf] PULL(lazy) total=" + std::to_string(whole_ns(since(job.trace->start()))) +
        "ns rows=" + std::to_string(rows) + " exec=" + std::to_string(whole_ns(job.open_duration)) +
        "ns ser=" + std::to_string(whole_ns(since(job.loop_start))) + "ns | " +
        job.trace->render());
  }
  // Stream, snapshot and database reference go before the summary is handed over.
  r.body = Materialized{};
  finish_result(c, job, std::move(r), rows, out);
}

}  // namespace

std::uint64_t stream_rows_pulled() { return rows_pulled.load(std::memory_order_relaxed); }

void append_response(std::vector<std::uint8_t>& out, const BoltResponse& response) {
  const std::size_t start = out.size();
  response.encode(out);
  frame_in_place(out, start);
}

std::pair<std::int64_t, std::int64_t> read_n_and_qid(const BoltConnection& c,
                                                     const PackStreamMap& extra) {
  std::int64_t n = -1;
  std::int64_t qid = c.last_qid;
  if (const PS* v = packstream::find_key(extra, "n"); v && v->is(PackStreamKind::Integer)) {
    n = v->as_int();
  }
  if (const PS* v = packstream::find_key(extra, "qid");
      v && v->is(PackStreamKind::Integer) && v->as_int() != -1) {
    qid = v->as_int();
  }
  return {n < 0 ? -1 : n, qid};
}

PullJob start_pull(BoltConnection& c, const PackStreamMap& extra, std::vector<std::uint8_t>& out) {
  PullJob job;
  if (perf_trace_enabled()) job.trace.emplace(8, Clock::now());
  if (c.state == ConnectionState::FAILED) {
    append_response(out, BoltResponse::ignored());
    job.done = true;
    return job;
  }
  if (c.state != ConnectionState::STREAMING && c.state != ConnectionState::TX_STREAMING) {
    append_response(out, c.failure(kRequestInvalid, "unexpected PULL"));
    job.done = true;
    return job;
  }
  if (std::optional<BoltResponse> timed_out = transaction_timed_out(c)) {
    append_response(out, *timed_out);
    job.done = true;
    return job;
  }
  std::tie(job.n, job.qid) = read_n_and_qid(c, extra);
  auto it = c.open_results.find(job.qid);
  if (it == c.open_results.end()) {
    fail_into(c, out, kRequestInvalid, "no pending result for qid");
    job.done = true;
  } else if (const auto* closed = std::get_if<IdleClosed>(&it->second.body)) {
    const std::string text = idle_closed_text(closed->idle);
    c.open_results.erase(it);
    fail_into(c, out, kTransactionTimedOut, text);
    job.done = true;
  }
  // Read for the debug and trace lines only.
  if (job.trace || log_enabled(LogLevel::Debug)) job.loop_start = Clock::now();
  return job;
}

namespace {

void pull_batch(BoltConnection& c, PullJob& job, std::vector<std::uint8_t>& out) {
  auto it = c.open_results.find(job.qid);
  if (it == c.open_results.end()) {
    fail_into(c, out, kRequestInvalid, "no pending result for qid");
    job.done = true;
    return;
  }
  if (std::holds_alternative<Deferred>(it->second.body)) {
    job.waiting_for_slot = false;
    if (auto failure = open_entry(c, job.qid, &job, true)) {
      append_response(out, *failure);
      job.done = true;
      return;
    }
    if (job.waiting_for_slot) return;  // the caller pauses, then calls again
    it = c.open_results.find(job.qid);
    // Started again on the pool: the inline attempt ran out of its budget.
    if (std::holds_alternative<Deferred>(it->second.body)) return;
    if (job.trace || log_enabled(LogLevel::Debug)) job.loop_start = Clock::now();
  }
  if (std::holds_alternative<Materialized>(it->second.body)) {
    serve_materialized(c, job, out);
  } else {
    serve_stream(c, job, out);
  }
}

// Whether the result of `qid` comes from a statement that wrote: its writes have committed (or
// stay in its transaction), so a refusal now would tell its client they failed.
bool result_of_write(const BoltConnection& c, std::int64_t qid) {
  const auto it = c.open_results.find(qid);
  if (it == c.open_results.end()) return false;
  const auto kind = static_cast<cypher::executor::QueryKind>(it->second.query_type);
  return kind == cypher::executor::QueryKind::Write ||
         kind == cypher::executor::QueryKind::ReadWrite;
}

}  // namespace

void continue_pull(BoltConnection& c, PullJob& job, std::vector<std::uint8_t>& out) {
  if (job.done) return;
  // The batch before this one has gone to the socket by now.
  c.answer_charge.reset();
  const bool wrote = result_of_write(c, job.qid);
  const std::size_t start = out.size();
  pull_batch(c, job, out);
  // A batch larger than kFreeAnswerBytes counts in the answer budget until the next batch. One
  // the budget or the user's share cannot pay is dropped, and the PULL fails busy: a client that
  // does not read holds one batch at most, whatever its records' size. The results of writes are
  // only counted. Smaller batches go uncounted, as a gRPC connection's first bytes do.
  const std::size_t bytes = out.size() - start;
  if (bytes <= kFreeAnswerBytes) return;
  if (c.user && c.answer_charge.holder() != *c.user) c.answer_charge.set_holder(*c.user);
  if (wrote) {
    c.answer_charge.count(bytes);
    return;
  }
  if (c.answer_charge.charge(bytes, administers(c))) return;
  c.answer_charge.reset();
  out.resize(start);
  c.open_results.erase(job.qid);
  fail_into(c, out, kResourceExhaustion, kShareBusyMessage);
  job.done = true;
}

void continue_pull_inline(BoltConnection& c, PullJob& job, std::vector<std::uint8_t>& out) {
  if (job.done) return;
  if (auto it = c.open_results.find(job.qid);
      it != c.open_results.end() && std::holds_alternative<Deferred>(it->second.body)) {
    inline_starts.fetch_add(1, std::memory_order_relaxed);
  }
  job.inline_until =
      Clock::now() + c.settings->inline_read_budget.value_or(std::chrono::microseconds(0));
  continue_pull(c, job, out);
  job.inline_until.reset();
  job.inline_origin.reset();
}

InlineReadCounts inline_read_counts() {
  return InlineReadCounts{inline_starts.load(std::memory_order_relaxed),
                          inline_restarts.load(std::memory_order_relaxed)};
}

std::optional<BoltResponse> open_deferred_for_discard(BoltConnection& c, std::int64_t qid) {
  return open_entry(c, qid, nullptr, false);
}

std::variant<bool, BoltResponse> skip_stream_rows(BoltConnection& c, std::int64_t qid,
                                                  std::uint64_t n) {
  auto it = c.open_results.find(qid);
  LiveStream& live = *std::get<Streaming>(it->second.body).live;
  set_batch_deadline(c, live);
  try {
    const core::StripeReadGuard held = live.read->hold();
    const std::size_t skipped = live.stream.skip_encoded(*live.read, n);
    rows_pulled.fetch_add(skipped, std::memory_order_relaxed);
    if (skipped < n) return false;
    return live.stream.has_more(*live.read);
  } catch (const cypher::CypherError& e) {
    c.open_results.erase(it);
    const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
    return c.fail(a.code, a.message);
  }
}

}  // namespace lumivale::server::bolt
