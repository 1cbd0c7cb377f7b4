// The script is cut where the engine would end a statement, so a ";" inside a literal, a name or
// a comment never starts a new one. Statements run on the blocking pool one after another in a
// single job for as long as the writer lock is free when a write needs it; a write that finds it
// held hands back to the request's coroutine, which waits for it in slices up to the statement's
// deadline and then resumes the job, so no pool thread sits blocked on the lock.
#include "server/http/routes/import_route.h"

#include <exception>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/lexer/split_statements.h"
#include "server/auth/privilege.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/registry/allocator.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"
#include "server/statement/writer_wait.h"

namespace lumivale::server::http {
namespace {

using cypher::CypherError;
using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kShownStatementBytes = 200;

void add_counters(cypher::eval::QueryStatistics& sum, const cypher::eval::QueryStatistics& s) {
  sum.nodes_created += s.nodes_created;
  sum.nodes_deleted += s.nodes_deleted;
  sum.relationships_created += s.relationships_created;
  sum.relationships_deleted += s.relationships_deleted;
  sum.properties_set += s.properties_set;
  sum.labels_added += s.labels_added;
  sum.labels_removed += s.labels_removed;
}

// The text of a failure other than the engine's own error: a hook's or the allocator's.
std::string other_failure(const std::exception& e) { return CypherError::runtime(e.what()).what(); }

class ScriptRun {
 public:
  ScriptRun(registry::DatabaseHandle& handle, std::vector<std::string_view> statements,
            std::optional<std::chrono::nanoseconds> timeout, std::string database)
      : handle_(handle),
        statements_(std::move(statements)),
        timeout_(timeout),
        database_(std::move(database)) {
    outcome_.total_statements = statements_.size();
  }

  // On a pool thread: runs the statements from the next one on, until the script ends (true) or
  // a write finds the writer lock held (false: that write is prepared and waits in pending_).
  bool run_free() {
    while (next_ < statements_.size()) {
      const std::string_view text = statements_[next_++];
      started_ = Clock::now();
      std::optional<statement::Statement> st;
      try {
        st.emplace(statement::prepare_statement(handle_.graph(), std::string(text), {},
                                                auth::api_key_holder(), false));
      } catch (const CypherError& e) {
        failed(text, e.what());
        continue;
      } catch (const std::exception& e) {
        failed(text, other_failure(e));
        continue;
      }
      if (!st->writes()) {
        run_read(text, *st);
        continue;
      }
      std::optional<core::WriteTx> tx = handle_.graph().begin_write_until(Clock::now());
      if (!tx) {
        pending_.emplace(std::move(*st));
        pending_text_ = text;
        return false;
      }
      run_write(text, *st, std::move(*tx));
    }
    return true;
  }

  // When the pending write's wait for the writer lock ends.
  std::optional<Clock::time_point> lock_deadline() const {
    if (!timeout_) return std::nullopt;
    return started_ + *timeout_;
  }

  // On a pool thread holding the writer lock.
  void run_pending(core::WriteTx tx) {
    run_write(pending_text_, *pending_, std::move(tx));
    pending_.reset();
  }

  void pending_timed_out() {
    failed(pending_text_, CypherError::runtime(cypher::kQueryTimedOutMessage).what());
    pending_.reset();
  }

  ImportOutcome take_outcome() { return std::move(outcome_); }

 private:
  // What is left of the statement's time-out, from when it started.
  std::optional<std::int64_t> deadline_ns() const {
    if (!timeout_) return std::nullopt;
    return statement::deadline_after(*timeout_ - (Clock::now() - started_));
  }

  void failed(std::string_view text, std::string error) {
    outcome_.errors.push_back(
        ImportFailure{std::move(error), std::string(cut_at_character(text, kShownStatementBytes))});
  }

  void completed(const cypher::eval::QueryStatistics& s) {
    ++outcome_.executed;
    add_counters(outcome_.stats, s);
  }

  void run_read(std::string_view text, const statement::Statement& st) {
    std::optional<core::ReadTx> read;
    try {
      read.emplace(handle_.graph().begin_read());
    } catch (const core::GraphError& e) {
      failed(text, e.what());
      return;
    }
    try {
      cypher::session::PreparedStream opened =
          statement::open_read(*read, st, auth::api_key_holder(), deadline_ns(), nullptr, database_);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        completed(done->statistics);
        return;
      }
      auto& stream = std::get<cypher::executor::ResultStream>(opened);
      while (stream.next_output_record(*read)) {
      }
      completed(stream.finish().statistics);
    } catch (const CypherError& e) {
      failed(text, e.what());
    } catch (const std::exception& e) {
      failed(text, other_failure(e));
    }
  }

  void run_write(std::string_view text, statement::Statement& st, core::WriteTx tx) {
    try {
      statement::WriteOutcome out = statement::run_write(handle_, std::move(tx), st, auth::api_key_holder(),
                                                         deadline_ns(), nullptr, false, database_);
      completed(out.result.statistics);
    } catch (const CypherError& e) {
      failed(text, e.what());
    } catch (const statement::CommitError& e) {
      failed(text, CypherError::runtime(std::string("commit failed: ") + e.what()).what());
    } catch (const std::exception& e) {
      failed(text, other_failure(e));
    }
  }

  registry::DatabaseHandle& handle_;
  std::vector<std::string_view> statements_;
  std::optional<std::chrono::nanoseconds> timeout_;
  std::string database_;
  std::size_t next_ = 0;
  Clock::time_point started_{};
  std::optional<statement::Statement> pending_;
  std::string_view pending_text_;
  ImportOutcome outcome_;
};

const std::string* string_member(const JsonValue& body, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&body.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  if (it == object->end()) return nullptr;
  return std::get_if<std::string>(&it->second.data);
}

}  // namespace

std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

boost::asio::awaitable<ImportOutcome> run_import_script(
    std::shared_ptr<registry::DatabaseHandle> handle, std::vector<std::string_view> statements,
    std::optional<std::chrono::nanoseconds> timeout, std::string database) {
  const Clock::time_point t0 = Clock::now();
  ScriptRun run(*handle, std::move(statements), timeout, std::move(database));
  // The callables are named before they are awaited: g++ 12 destroys temporaries of an awaited
  // expression twice.
  const auto run_free = [&run] { return run.run_free(); };
  const auto locked = [&run](core::WriteTx tx) {
    run.run_pending(std::move(tx));
    return true;
  };
  const auto timed_out = [&run] {
    run.pending_timed_out();
    return true;
  };
  for (;;) {
    const bool finished = co_await run_blocking(run_free);
    if (finished) break;
    co_await statement::with_writer_lock<bool>(handle->graph(), run.lock_deadline(), locked,
                                               timed_out);
  }
  const auto purge = [] { registry::purge_allocator_caches(); };
  co_await run_blocking(purge);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0);
  ImportOutcome outcome = run.take_outcome();
  const auto ns = elapsed.count() < 0 ? 0 : elapsed.count();
  outcome.time_ms =
      (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) *
      1000.0;
  co_return outcome;
}

JsonValue import_result_json(const ImportOutcome& outcome) {
  // Members set through .data: brace-built JsonValues of a variant member trip g++ 12's
  // maybe-uninitialized warning.
  JsonValue result;
  JsonObject& out = result.data.emplace<JsonObject>();
  JsonArray& errors = out["errors"].data.emplace<JsonArray>();
  errors.reserve(outcome.errors.size());
  for (const ImportFailure& f : outcome.errors) {
    JsonObject& entry = errors.emplace_back().data.emplace<JsonObject>();
    entry["error"].data = f.error;
    entry["statement"].data = f.statement;
  }
  out["executed"].data = outcome.executed;
  const cypher::eval::QueryStatistics& s = outcome.stats;
  JsonObject& stats = out["stats"].data.emplace<JsonObject>();
  stats["nodes_created"].data = s.nodes_created;
  stats["nodes_deleted"].data = s.nodes_deleted;
  stats["relationships_created"].data = s.relationships_created;
  stats["relationships_deleted"].data = s.relationships_deleted;
  stats["properties_set"].data = s.properties_set;
  stats["labels_added"].data = s.labels_added;
  stats["labels_removed"].data = s.labels_removed;
  out["time_ms"].data = outcome.time_ms;
  out["total_statements"].data = outcome.total_statements;
  return result;
}

boost::asio::awaitable<HttpResponse> import_handler(HttpState state, HttpRequest& request) {
  const JsonValue body = json_body(request);
  const std::string* script = string_member(body, "cypher");
  if (!script) co_return error_response(400, "missing 'cypher' field");
  const std::string* named = string_member(body, "database");
  const std::string database = named ? *named : state.registry->default_name();
  std::shared_ptr<registry::DatabaseHandle> handle = state.registry->get(database);
  if (!handle) co_return error_response(404, "database '" + database + "' not found");
  if (handle->read_only()) {
    co_return error_response(403, "database '" + database + "' is read-only");
  }
  std::vector<std::string_view> statements = cypher::split_statements(*script);
  ImportOutcome outcome =
      co_await run_import_script(handle, std::move(statements), state.settings->query_timeout,
                                 state.registry->resolve_alias(database));
  co_return json_into_response(import_result_json(outcome));
}

}  // namespace lumivale::server::http
