// POST /api/query. The handler reads the body on the I/O thread and does all engine work on the
// blocking pool: the plan (which alone decides read or write), the read stream pulled row by row
// with the answer built as the rows come (so memory holds the converted rows and entities, not the
// result), or the write run and committed once the writer lock is free.
#include "server/http/routes/query.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "gql/gql_parser/parser.h"
#include "gql/runner/runner.h"
#include "platform/clock.h"
#include "server/auth/privilege.h"
#include "server/blocking.h"
#include "server/http/answer_hold.h"
#include "server/http/extract.h"
#include "server/http/json_values.h"
#include "server/http/response.h"
#include "server/http/routes/databases.h"
#include "server/log.h"
#include "server/registry/aliases.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/registry/registry_error.h"
#include "server/statement/autocommit.h"
#include "server/statement/inline_read.h"
#include "server/statement/reader_wait.h"
#include "server/statement/running_statements.h"
#include "server/statement/writer_wait.h"

namespace lumivale::server::http {

namespace {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;
using cypher::functions::JsonObject;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

double as_ms(nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

nanoseconds since(Clock::time_point t0) {
  const auto d = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  return d.count() < 0 ? nanoseconds{0} : d;
}

const char* query_type_text(cypher::session::QueryKind kind) {
  switch (kind) {
    case cypher::session::QueryKind::Read:
      return "Read";
    case cypher::session::QueryKind::Write:
      return "Write";
    case cypher::session::QueryKind::ReadWrite:
      return "ReadWrite";
    case cypher::session::QueryKind::Schema:
      break;
  }
  return "Schema";
}

void add_entity(const CypherValue& whole, std::uint64_t id, std::unordered_set<std::uint64_t>& seen,
                std::string& list, std::size_t& count, bool& stopped) {
  if (!seen.insert(id).second) return;
  if (count >= kQueryEntityLimit) {
    seen.erase(id);
    stopped = true;
    return;
  }
  if (count++ > 0) list.push_back(',');
  write_value_json(list, whole);
}

// `"name":`, after a comma unless it is the object's first member (no member value ends in "{").
void member_name(std::string& out, std::string_view name) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out += name;
  out += "\":";
}

void write_ms(std::string& out, nanoseconds d) {
  cypher::functions::write_json_float(out, as_ms(d));
}

// The answer as rows arrive: the first rows written, every row counted and walked for entities.
// The answer's text is written directly, its members in byte order of their names.
class AnswerBuilder {
 public:
  explicit AnswerBuilder(const cypher::session::ParameterizedQuery* normalized)
      : normalized_(normalized) {}

  void set_columns(const std::vector<std::string>& columns) {
    columns_.push_back('[');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) columns_.push_back(',');
      cypher::functions::write_json_string(columns_,
                                           statement::client_column(columns[i], normalized_));
    }
    columns_.push_back(']');
  }

  void add_row(const std::vector<CypherValue>& row) {
    ++total_;
    for (const CypherValue& v : row) {
      if (entities_.stopped) break;
      collect_graph_entities(v, entities_);
    }
    if (total_ <= kQueryRowLimit) {
      if (total_ > 1) rows_.push_back(',');
      rows_.push_back('[');
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) rows_.push_back(',');
        write_value_json(rows_, row[i]);
      }
      rows_.push_back(']');
    }
  }

  HttpResponse finish(const cypher::eval::QueryStatistics& s, cypher::session::QueryKind kind,
                      nanoseconds parsing, nanoseconds planning, nanoseconds execution,
                      nanoseconds elapsed) {
    std::string out;
    out.reserve(rows_.size() + entities_.nodes.size() + entities_.edges.size() + 512);
    out.push_back('{');
    member_name(out, "columns");
    out += columns_;
    member_name(out, "edges");
    out.push_back('[');
    out += entities_.edges;
    out.push_back(']');
    member_name(out, "entities_truncated");
    out += entities_.stopped ? "true" : "false";
    member_name(out, "execution_time_ms");
    write_ms(out, execution);
    member_name(out, "nodes");
    out.push_back('[');
    out += entities_.nodes;
    out.push_back(']');
    member_name(out, "parsing_time_ms");
    write_ms(out, parsing);
    member_name(out, "planning_time_ms");
    write_ms(out, planning);
    member_name(out, "query_type");
    cypher::functions::write_json_string(out, query_type_text(kind));
    member_name(out, "rows");
    out.push_back('[');
    out += rows_;
    out.push_back(']');
    member_name(out, "stats");
    const std::pair<const char*, std::uint64_t> counters[] = {
        {"labels_added", s.labels_added},
        {"labels_removed", s.labels_removed},
        {"nodes_created", s.nodes_created},
        {"nodes_deleted", s.nodes_deleted},
        {"properties_set", s.properties_set},
        {"relationships_created", s.relationships_created},
        {"relationships_deleted", s.relationships_deleted},
    };
    out.push_back('{');
    for (std::size_t i = 0; i < std::size(counters); ++i) {
      if (i) out.push_back(',');
      out.push_back('"');
      out += counters[i].first;
      out += "\":";
      out += std::to_string(static_cast<std::int64_t>(counters[i].second));
    }
    out.push_back('}');
    member_name(out, "time_ms");
    write_ms(out, elapsed);
    member_name(out, "total_rows");
    out += std::to_string(total_);
    member_name(out, "truncated");
    out += total_ > kQueryRowLimit ? "true" : "false";
    out.push_back('}');
    HttpResponse r;
    r.body = std::move(out);
    r.add_header("content-type", std::string(kJsonType));
    return r;
  }

 private:
  const cypher::session::ParameterizedQuery* normalized_;
  std::string columns_;
  std::string rows_;
  std::uint64_t total_ = 0;
  GraphEntities entities_;
};

// What one request needs on the pool threads.
struct Job {
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  // The name behind an alias: the graph catalog and the session are keyed by it.
  std::string resolved;
  std::shared_ptr<const ServerSettings> settings;
  Clock::time_point t0;
  std::optional<nanoseconds> limit;
  bool gql = false;
  // Set by the connection once the client has gone: the statement stops at its next check.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // Who its reads are for: its address's share of the reader slots, and the administrators'
  // reserve while the address is not crowded (answer_hold.h).
  statement::ReaderCaller reader = statement::api_key_reader();

  std::optional<std::int64_t> deadline_ns() const {
    if (!limit) return std::nullopt;
    return statement::deadline_after(*limit - since(t0));
  }
};

// Failed queries are logged too: the check comes before the outcome is looked at.
void warn_if_slow(const Job& job, nanoseconds elapsed, std::string_view text) {
  std::optional<statement::SlowQuery> slow = statement::slow_query(*job.settings, elapsed, text);
  if (!slow) return;
  logger(kRoutesTarget)
      .warn("slow query ({}ms): {} elapsed_ms={}", slow->elapsed_ms, slow->shown, slow->elapsed_ms);
}

HttpResponse query_error(bool gql, const CypherError& e, std::string_view text) {
  return json_into_response(map_query_error(gql, e, text), 400);
}

// A GQL program compiled like a Cypher statement, so both dialects share the read and write roads;
// GQL plans are not cached.
statement::Statement prepare_gql_statement(core::SharedGraph& graph, std::string text,
                                           cypher::eval::ParameterMap parameters,
                                           std::string_view database) {
  statement::Statement s;
  s.text = std::move(text);
  s.use_cache = false;
  s.schema_generation = cypher::session::plan_stamp(core::UnregisteredReadView(graph)).value_or(0);
  s.client_parameters = parameters;
  s.merged_parameters = std::move(parameters);
  statement::StatementThreadGuard guard(auth::api_key_holder(), std::nullopt, nullptr, database);
  core::UnregisteredReadView view(graph);
  gql::PreparedGqlProgram prepared = gql::prepare_gql_program(view, s.text, s.merged_parameters);
  s.parsing_time = prepared.parsing_time;
  s.planning_time = prepared.planning_time;
  s.prepared = std::make_shared<const cypher::session::PreparedQuery>(std::move(prepared.query));
  return s;
}

// The writer holds the lock, so the schema cannot move again before the statement runs; a GQL
// plan made under an older schema is made again here (the shared runner would read its text as
// Cypher).
void refresh_gql_plan(const Job& job, statement::Statement& st, const core::WriteTx& tx) {
  const std::uint64_t gen = cypher::session::plan_stamp(tx).value_or(0);
  if (gen == st.schema_generation) return;
  statement::StatementThreadGuard guard(auth::api_key_holder(), std::nullopt, nullptr,
                                        job.resolved);
  gql::PreparedGqlProgram prepared = gql::prepare_gql_program(tx, st.text, st.merged_parameters);
  st.parsing_time += prepared.parsing_time;
  st.planning_time += prepared.planning_time;
  st.prepared = std::make_shared<const cypher::session::PreparedQuery>(std::move(prepared.query));
  st.schema_generation = gen;
}

// The read road: a stream on a read transaction, pulled to its end.
std::atomic<std::uint64_t> inline_answered{0};
std::atomic<std::uint64_t> inline_sent_to_pool{0};

// Whether `e` is the time-out of an I/O thread's budget (`deadline` being the query's own).
bool out_of_inline_budget(const CypherError& e, std::optional<std::int64_t> deadline) {
  return e.kind() == CypherError::Kind::Runtime && e.message() == cypher::kQueryTimedOutMessage &&
         (!deadline || platform::monotonic_ns() < *deadline);
}

// Runs and answers the read on `read`, which goes back before the answer is built; with no `read`,
// a statement that reads only the list of running statements. With `until`
// the read runs on an I/O thread: the engine stops at `until` at the latest, and nothing is
// answered (none) once the read would run past it, so the caller runs it again on the pool.
std::optional<HttpResponse> answer_read(const Job& job, const statement::Statement& st,
                                        std::optional<core::ReadTx>& read,
                                        std::optional<Clock::time_point> until) {
  AnswerBuilder answer(st.normalized.get());
  const Clock::time_point started = Clock::now();
  cypher::eval::QueryStatistics statistics;
  cypher::session::QueryKind kind = cypher::session::QueryKind::Read;
  const std::optional<std::int64_t> deadline = job.deadline_ns();
  std::optional<std::int64_t> engine_deadline = deadline;
  if (until) {
    const std::int64_t budget_end = statement::deadline_after(
        std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(*until - Clock::now())));
    engine_deadline = deadline ? std::min(*deadline, budget_end) : budget_end;
  }
  try {
    // Without a read, the statement reads only the list of running statements.
    cypher::session::PreparedStream opened =
        read ? statement::open_read(*read, st, auth::api_key_holder(), engine_deadline,
                                    job.cancelled, job.resolved)
             : cypher::session::PreparedStream(statement::run_on_running_statements(
                   job.handle->graph(), st.prepared, st.merged_parameters, auth::api_key_holder(),
                   engine_deadline, job.cancelled, job.resolved, st.text));
    if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
      answer.set_columns(done->columns);
      for (const cypher::executor::Record& row : done->records) answer.add_row(row);
      statistics = done->statistics;
      kind = done->kind;
    } else {
      auto& stream = std::get<cypher::executor::ResultStream>(opened);
      answer.set_columns(stream.columns());
      while (std::optional<cypher::executor::Record> row = stream.next_output_record(*read)) {
        answer.add_row(*row);
        if (until && Clock::now() >= *until) return std::nullopt;
      }
      cypher::executor::ResultStream::Summary summary = stream.finish();
      statistics = summary.statistics;
      kind = summary.kind;
    }
  } catch (const CypherError& e) {
    if (until && out_of_inline_budget(e, deadline)) return std::nullopt;
    read.reset();
    warn_if_slow(job, since(job.t0), st.text);
    return query_error(job.gql, e, st.text);
  }
  const nanoseconds execution = since(started);
  read.reset();  // the reader slot goes back before the answer is written
  const nanoseconds elapsed = since(job.t0);
  warn_if_slow(job, elapsed, st.text);
  return answer.finish(statistics, kind, st.parsing_time, st.planning_time, execution, elapsed);
}

// The read on a pool thread, on the transaction of its reader slot.
HttpResponse run_read(const Job& job, const statement::Statement& st, core::ReadTx tx) {
  std::optional<core::ReadTx> read(std::move(tx));
  return *answer_read(job, st, read, std::nullopt);
}

// The read on the I/O thread, within the server's inline budget: the reader slot is only tried.
// None when the read goes to the pool instead.
std::optional<HttpResponse> run_read_inline(const Job& job, const statement::Statement& st) {
  std::optional<core::ReadTx> read =
      statement::begin_read_for(job.handle->graph(), Clock::now(), job.reader).read;
  if (!read) return std::nullopt;
  return answer_read(job, st, read, Clock::now() + *job.settings->inline_read_budget);
}

// The write road, on the pool thread that took the writer lock.
HttpResponse run_write(const Job& job, statement::Statement& st, core::WriteTx tx) {
  const Clock::time_point started = Clock::now();
  statement::WriteOutcome outcome;
  std::optional<CypherError> failed;
  try {
    if (job.gql) refresh_gql_plan(job, st, tx);
    outcome = statement::run_write(*job.handle, std::move(tx), st, auth::api_key_holder(),
                                   job.deadline_ns(), job.cancelled, false, job.resolved);
  } catch (const CypherError& e) {
    failed = e;
  } catch (const statement::CommitError& e) {
    failed = CypherError::runtime(std::string("commit failed: ") + e.what());
  } catch (const std::exception& e) {
    // A hook of the write path (a trigger's or a procedure's own error type).
    failed = CypherError::runtime(e.what());
  }
  const nanoseconds execution = since(started);
  const nanoseconds elapsed = since(job.t0);
  warn_if_slow(job, elapsed, st.text);
  if (failed) return query_error(job.gql, *failed, st.text);
  AnswerBuilder answer(st.normalized.get());
  answer.set_columns(outcome.result.columns);
  for (const cypher::executor::Record& row : outcome.result.records) answer.add_row(row);
  return answer.finish(outcome.result.statistics, outcome.result.kind, st.parsing_time,
                       st.planning_time, execution, elapsed);
}

const JsonValue* member(const JsonValue& body, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&body.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

const std::string* string_member(const JsonValue& body, std::string_view name) {
  const JsonValue* v = member(body, name);
  return v ? std::get_if<std::string>(&v->data) : nullptr;
}

// Whether a database (not an alias) of that name is open.
bool has_database(const registry::DatabaseRegistry& registry, std::string_view name) {
  for (const registry::DatabaseListEntry& entry : registry.list_databases()) {
    if (entry.name == name) return true;
  }
  return false;
}

}  // namespace

void collect_graph_entities(const CypherValue& v, GraphEntities& e) {
  if (e.stopped) return;
  switch (v.kind()) {
    case ValueKind::List:
      for (const CypherValue& item : v.as_list()) {
        collect_graph_entities(item, e);
        if (e.stopped) return;
      }
      return;
    case ValueKind::Map:
      for (const auto& [key, item] : v.as_map()) {
        collect_graph_entities(item, e);
        if (e.stopped) return;
      }
      return;
    case ValueKind::Node:
      add_entity(v, v.as_node().id, e.node_ids, e.nodes, e.node_count, e.stopped);
      return;
    case ValueKind::Edge:
      add_entity(v, v.as_edge().id, e.edge_ids, e.edges, e.edge_count, e.stopped);
      return;
    case ValueKind::Path:
      for (const auto* part : {&v.as_path().nodes, &v.as_path().edges}) {
        for (const CypherValue& item : *part) {
          collect_graph_entities(item, e);
          if (e.stopped) return;
        }
      }
      return;
    default:
      return;
  }
}

bool chooses_gql(const HttpRequest& request, const JsonValue& body) {
  std::string text;
  bool decided = false;
  if (std::optional<std::string_view> header = request.header("x-query-dialect")) {
    if (header->empty()) return false;
    bool visible = true;
    for (char ch : *header) {
      const auto b = static_cast<unsigned char>(ch);
      if (b != '\t' && (b < 0x20 || b > 0x7E)) visible = false;
    }
    if (visible) {
      text = std::string(*header);
      decided = true;
    }
  }
  if (!decided) {
    const std::string* dialect = string_member(body, "dialect");
    if (!dialect) return false;
    text = *dialect;
  }
  if (text.size() != 3) return false;
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text == "gql";
}

CatalogResult run_gql_catalog_statement(registry::DatabaseRegistry& registry, std::string_view text,
                                        std::string_view current, bool allow_drop,
                                        DbOperationGuard& guard) {
  gql::ProgramParse parsed = gql::parse_gql_program(text);
  if (!parsed.program || parsed.program->statements.size() != 1) return {};
  const gql::GqlStatement& statement = parsed.program->statements.front();
  const auto plain_name = [](const gql::CatalogPath& path) -> const std::string* {
    return path.segments.size() == 1 && !path.absolute ? &path.segments.front() : nullptr;
  };
  const auto failed = [](std::string message) {
    return CatalogResult{CatalogOutcome::Failed, std::move(message)};
  };
  if (const auto* create = statement.as<gql::CreateGraphStatement>()) {
    const std::string* name = plain_name(create->name);
    if (!name) return {};
    if (create->graph_type &&
        !std::holds_alternative<gql::graph_type::Any>(create->graph_type->node)) {
      return {};
    }
    // The registry makes the name a file name in the data directory: the rule of CREATE
    // DATABASE, so no graph becomes a hidden or oddly named file there.
    if (std::optional<std::string> refusal = registry::invalid_name_refusal("database", *name)) {
      return failed(std::move(*refusal));
    }
    try {
      registry.create_database(*name);
    } catch (const registry::RegistryError& e) {
      const std::string message = e.what();
      if (create->if_not_exists && message.find("already exists") != std::string::npos) {
        return {CatalogOutcome::Handled, {}};
      }
      return failed(message);
    }
    return {CatalogOutcome::Handled, {}};
  }
  if (const auto* drop = statement.as<gql::statement::DropGraph>()) {
    const std::string* name = plain_name(drop->path);
    if (!name) return {};
    if (!allow_drop) return {CatalogOutcome::DropDisabled, {}};
    // Load, unload, upload and the drop route take the same permit: none of them may work on
    // the file while it goes.
    std::optional<DbOperationPermit> permit = guard.try_acquire();
    if (!permit) return {CatalogOutcome::Busy, kDbOperationBusy};
    // Asked first: the registry tells other refusals (the last database) before a missing one.
    if (drop->if_exists && !has_database(registry, *name)) return {CatalogOutcome::Handled, {}};
    try {
      registry.drop_database(*name, current);
    } catch (const registry::RegistryError& e) {
      const std::string message = e.what();
      if (drop->if_exists && message == "database '" + *name + "' does not exist") {
        return {CatalogOutcome::Handled, {}};
      }
      return failed(message);
    }
    return {CatalogOutcome::Handled, {}};
  }
  if (statement.as<gql::UseStatement>()) return {CatalogOutcome::Handled, {}};
  return {};
}

boost::asio::awaitable<HttpResponse> query_handler(HttpState state, HttpRequest& request) {
  const JsonValue body = json_body(request);
  const std::string* query = string_member(body, "query");
  if (!query) co_return error_response(400, "missing 'query' field");
  std::string text = *query;

  Job job;
  job.gql = chooses_gql(request, body);
  const std::string* database = string_member(body, "database");
  job.database = database ? *database : state.registry->default_name();

  if (job.gql) {
    const Clock::time_point catalog_start = Clock::now();
    // Creating a database writes its file: on the pool, like the rest of the engine work.
    auto catalog = [registry = state.registry, &text, current = job.database,
                    allow = state.allow_drop_database, guard = state.db_op_guard] {
      return run_gql_catalog_statement(*registry, text, current, allow, *guard);
    };
    CatalogResult outcome = co_await run_blocking(std::move(catalog));
    switch (outcome.outcome) {
      case CatalogOutcome::NotCatalog:
        break;
      case CatalogOutcome::Handled: {
        AnswerBuilder answer(nullptr);
        answer.set_columns({});
        co_return answer.finish({}, cypher::session::QueryKind::Schema, nanoseconds{0},
                                nanoseconds{0}, nanoseconds{0}, since(catalog_start));
      }
      case CatalogOutcome::DropDisabled:
        co_return error_response(403, kDropDisabled);
      case CatalogOutcome::Busy:
        co_return error_response(409, outcome.message);
      case CatalogOutcome::Failed:
        co_return query_error(true, CypherError::semantic(outcome.message), text);
    }
  }

  job.handle = state.registry->get(job.database);
  job.resolved = state.registry->resolve_alias(job.database);
  if (!job.handle) co_return error_response(404, "database '" + job.database + "' not found");
  const JsonValue* parameters = member(body, "parameters");
  cypher::eval::ParameterMap params =
      parameters ? json_object_to_params(*parameters) : cypher::eval::ParameterMap{};
  job.settings = state.settings;
  job.cancelled = request.client_gone;
  job.t0 = Clock::now();
  if (job.settings->query_timeout) job.limit = *job.settings->query_timeout;

  // The holder of the API key has ADMIN's rights: SHOW and TERMINATE TRANSACTIONS, and any other
  // statement of an address with few in flight while the pool is busy, run on the
  // administrators' lane, which other users' statements never fill. Any other takes a place of
  // its address's share until its answer is out (answer_hold.h).
  if (!request.answer) request.answer = std::make_shared<AnswerHold>(request.peer_host);
  const AnswerHold::Admission admitted =
      request.answer->admit(statement::controls_running_statements(text));
  if (admitted.refusal) co_return error_response(503, *admitted.refusal);
  const Lane lane = admitted.lane;
  job.reader = admitted.reader;

  // A cheap read with a cached plan: the two hand-offs to the pool and back would cost more.
  if (!job.gql && job.settings->inline_read_budget &&
      request.body.size() <= statement::kInlineRequestBytes &&
      statement::cached_cheap_read(job.handle->graph(), text)) {
    std::optional<HttpResponse> answer;
    try {
      statement::Statement st = statement::prepare_statement(job.handle->graph(), text, params,
                                                             auth::api_key_holder(), false);
      if (!st.writes()) answer = run_read_inline(job, st);
    } catch (const CypherError&) {
      // The pool's attempt below answers it.
    }
    if (answer) {
      inline_answered.fetch_add(1, std::memory_order_relaxed);
      co_return std::move(*answer);
    }
    inline_sent_to_pool.fetch_add(1, std::memory_order_relaxed);
  }
  if (admitted.pool_full) co_return error_response(503, kServerBusyMessage);

  // The plan first: it alone says whether the statement writes.
  struct Planned {
    std::optional<statement::Statement> statement;
    std::optional<HttpResponse> answer;
  };
  auto plan = [&job, &text, &params]() -> Planned {
    Planned p;
    try {
      p.statement =
          job.gql
              ? prepare_gql_statement(job.handle->graph(), text, std::move(params), job.resolved)
              : statement::prepare_statement(job.handle->graph(), text, std::move(params),
                                             auth::api_key_holder(), false);
    } catch (const CypherError& e) {
      warn_if_slow(job, since(job.t0), text);
      p.answer = query_error(job.gql, e, text);
      return p;
    }
    if (p.statement->writes()) return p;
    if (statement::reads_running_statements_only(*p.statement->prepared)) {
      std::optional<core::ReadTx> none;
      p.answer = answer_read(job, *p.statement, none, std::nullopt);
      return p;
    }
    // The reader table is usually not full: a slot taken here spares the wait a trip.
    if (std::optional<core::ReadTx> read =
            statement::begin_read_for(job.handle->graph(), Clock::now(), job.reader).read) {
      p.answer = run_read(job, *p.statement, std::move(*read));
    }
    return p;
  };
  // Two statements, not one conditional: g++ 12 miscompiles co_await inside ?: (the result is
  // destroyed while still in use).
  Planned planned = co_await run_on_lane(lane, std::move(plan));
  if (planned.answer) co_return std::move(*planned.answer);

  statement::Statement& st = *planned.statement;
  std::optional<Clock::time_point> own_deadline;
  if (job.limit) own_deadline = job.t0 + *job.limit;
  if (!st.writes()) {
    co_return co_await statement::with_reader_slot<HttpResponse>(
        job.handle->graph(), statement::reader_wait_deadline(job.t0, own_deadline, *job.settings),
        job.cancelled, job.reader,
        [&job, &st](core::ReadTx tx) { return run_read(job, st, std::move(tx)); },
        [] { return error_response(500, statement::too_many_readers_text()); },
        [](const std::string& text) { return error_response(503, text); },
        [&job, &st] {
          return query_error(job.gql, CypherError::runtime(cypher::eval::kQueryCancelledMessage),
                             st.text);
        });
  }
  if (job.handle->read_only()) {
    co_return error_response(403, "database '" + job.database + "' is read-only");
  }
  const std::optional<Clock::time_point> lock_deadline = own_deadline;
  request.answer->answers_a_write();
  // A client that leaves while the write waits takes the write with it: nobody reads the answer.
  co_return co_await statement::with_writer_lock<HttpResponse>(
      job.handle->graph(), lock_deadline, job.cancelled,
      [&job, &st](core::WriteTx tx) { return run_write(job, st, std::move(tx)); },
      [&job, &st] {
        warn_if_slow(job, since(job.t0), st.text);
        return query_error(job.gql, CypherError::runtime(cypher::kQueryTimedOutMessage), st.text);
      },
      [&job, &st] {
        return query_error(job.gql, CypherError::runtime(cypher::eval::kQueryCancelledMessage),
                           st.text);
      });
}

InlineQueryCounts inline_query_counts() {
  return InlineQueryCounts{inline_answered.load(std::memory_order_relaxed),
                           inline_sent_to_pool.load(std::memory_order_relaxed)};
}

}  // namespace lumivale::server::http
