#include "server/http/mcp/tools.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "server/auth/privilege.h"
#include "server/blocking.h"
#include "server/http/answer_hold.h"
#include "server/http/json_values.h"
#include "server/http/mcp/pretty_json.h"
#include "server/http/mcp/schema_tools.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"
#include "server/statement/reader_wait.h"
#include "server/statement/running_statements.h"
#include "server/statement/writer_wait.h"

namespace lumivale::server::http::mcp {
namespace {

using cypher::CypherError;
using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

std::mutex hook_mutex;
std::function<void(std::optional<std::int64_t>)> statement_hook;

void call_hook(std::optional<std::int64_t> deadline) {
  std::function<void(std::optional<std::int64_t>)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = statement_hook;
  }
  if (hook) hook(deadline);
}

const JsonValue* member(const JsonValue& v, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&v.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

const std::string* string_argument(const JsonValue& v, std::string_view name) {
  const JsonValue* m = member(v, name);
  return m ? std::get_if<std::string>(&m->data) : nullptr;
}

ToolOutcome failure(std::string text) { return ToolOutcome{true, std::move(text)}; }

// `name` as a backtick-quoted identifier: no name can end the quoting.
std::string backticked(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// A statement's answer: its columns, the first `keep` rows converted, the full count.
struct Ran {
  std::optional<std::string> error;  // the whole outcome text of a failure
  std::vector<std::string> columns;
  std::vector<JsonArray> rows;
  std::uint64_t total = 0;
  nanoseconds execution{0};
};

struct Job {
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string resolved;  // the name behind an alias: the graph catalog and the session use it
  Clock::time_point t0 = Clock::now();
  std::optional<nanoseconds> limit;
  std::shared_ptr<const ServerSettings> settings;
  std::size_t keep = std::numeric_limits<std::size_t>::max();
  std::string prefix;  // of the engine's error texts
  // Set once the client has left: a running statement stops at its next check, and a write still
  // waiting for the lock never runs.
  statement::GoneFlag gone;
  // What the statement holds until the answer is out, and who its reads are for (its address's
  // share of the reader slots; the administrators' reserve while the address is not crowded).
  std::shared_ptr<AnswerHold> answer;
  statement::ReaderCaller reader = statement::api_key_reader();

  std::optional<std::int64_t> deadline_ns() const {
    if (!limit) return std::nullopt;
    const nanoseconds spent = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
    return statement::deadline_after(*limit - spent);
  }
};

void add_row(Ran& ran, const std::vector<cypher::CypherValue>& row, std::size_t keep) {
  ++ran.total;
  if (ran.rows.size() >= keep) return;
  JsonArray cells;
  cells.reserve(row.size());
  for (const cypher::CypherValue& v : row) cells.push_back(value_to_json(v));
  ran.rows.push_back(std::move(cells));
}

nanoseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(Clock::now() - t);
}

// On a pool thread: runs a reading plan to its end on the transaction of its reader slot, or
// without one a plan that reads only the list of running statements.
Ran read_on(const Job& job, const statement::Statement& st, std::optional<core::ReadTx> read) {
  Ran ran;
  const std::optional<std::int64_t> deadline = job.deadline_ns();
  call_hook(deadline);
  const Clock::time_point started = Clock::now();
  try {
    cypher::session::PreparedStream opened =
        read ? statement::open_read(*read, st, auth::api_key_holder(), deadline, job.gone,
                                    job.resolved)
             : cypher::session::PreparedStream(statement::run_on_running_statements(
                   job.handle->graph(), st.prepared, st.merged_parameters, auth::api_key_holder(),
                   deadline, job.gone, job.resolved, st.text));
    if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
      ran.columns = statement::client_columns(done->columns, st.normalized.get());
      for (const auto& row : done->records) add_row(ran, row, job.keep);
    } else {
      auto& stream = std::get<cypher::executor::ResultStream>(opened);
      ran.columns = statement::client_columns(stream.columns(), st.normalized.get());
      while (std::optional<cypher::executor::Record> row = stream.next_output_record(*read)) {
        add_row(ran, *row, job.keep);
      }
      stream.finish();
    }
  } catch (const CypherError& e) {
    ran.error = job.prefix + e.what();
  }
  ran.execution = since(started);
  return ran;
}

// On a pool thread: compile, and run a reading plan to its end when a reader slot is free at
// once. A writing plan, and a read that must wait for a slot, come back unrun with the statement.
struct Planned {
  Ran ran;
  std::optional<statement::Statement> unrun;
};

Planned plan_and_read(const Job& job, const std::string& text, cypher::eval::ParameterMap params) {
  Planned p;
  std::optional<statement::Statement> st;
  try {
    st = statement::prepare_statement(job.handle->graph(), text, std::move(params),
                                      auth::api_key_holder(), false);
  } catch (const CypherError& e) {
    p.ran.error = job.prefix + e.what();
    return p;
  }
  if (!st->writes() && statement::reads_running_statements_only(*st->prepared)) {
    p.ran = read_on(job, *st, std::nullopt);
    return p;
  }
  if (!st->writes()) {
    if (std::optional<core::ReadTx> read =
            statement::begin_read_for(job.handle->graph(), Clock::now(), job.reader).read) {
      p.ran = read_on(job, *st, std::move(*read));
      return p;
    }
  }
  p.unrun = std::move(st);
  return p;
}

Ran write_on(const Job& job, statement::Statement& st, core::WriteTx tx) {
  Ran ran;
  const std::optional<std::int64_t> deadline = job.deadline_ns();
  call_hook(deadline);
  const Clock::time_point started = Clock::now();
  try {
    statement::WriteOutcome outcome =
        statement::run_write(*job.handle, std::move(tx), st, auth::api_key_holder(), deadline,
                             job.gone, false, job.resolved);
    ran.columns = statement::client_columns(outcome.result.columns, st.normalized.get());
    for (const auto& row : outcome.result.records) add_row(ran, row, job.keep);
  } catch (const CypherError& e) {
    ran.error = job.prefix + e.what();
  } catch (const statement::CommitError& e) {
    ran.error = job.prefix + CypherError::runtime(std::string("commit failed: ") + e.what()).what();
  } catch (const std::exception& e) {
    ran.error = job.prefix + CypherError::runtime(e.what()).what();
  }
  ran.execution = since(started);
  return ran;
}

// Runs `text` with `params`; `database` names the chosen database in the read-only refusal.
boost::asio::awaitable<Ran> run_statement(Job job, std::string text,
                                          cypher::eval::ParameterMap params,
                                          const std::string& database) {
  // The holder of the API key has ADMIN's rights: SHOW and TERMINATE TRANSACTIONS, and any other
  // statement of an address with few in flight while the pool is busy, run on the
  // administrators' lane. Any other takes a place of its address's share until the answer is out.
  if (!job.answer) job.answer = std::make_shared<AnswerHold>("");
  const AnswerHold::Admission admitted =
      job.answer->admit(statement::controls_running_statements(text));
  if (admitted.refusal || admitted.pool_full) {
    Ran refused;
    refused.error = admitted.refusal.value_or(std::string(kServerBusyMessage));
    co_return refused;
  }
  const Lane lane = admitted.lane;
  job.reader = admitted.reader;
  auto plan = [&job, &text, &params] { return plan_and_read(job, text, std::move(params)); };
  // Two statements, not one conditional: g++ 12 miscompiles co_await inside ?: (the result is
  // destroyed while still in use).
  Planned planned = co_await run_on_lane(lane, std::move(plan));
  if (!planned.unrun) co_return std::move(planned.ran);
  statement::Statement& st = *planned.unrun;
  std::optional<Clock::time_point> own_deadline;
  if (job.limit) own_deadline = job.t0 + *job.limit;
  if (!st.writes()) {
    co_return co_await statement::with_reader_slot<Ran>(
        job.handle->graph(), statement::reader_wait_deadline(job.t0, own_deadline, *job.settings),
        job.gone, job.reader,
        [&job, &st](core::ReadTx tx) { return read_on(job, st, std::move(tx)); },
        [] {
          Ran r;
          r.error = statement::too_many_readers_text();
          return r;
        },
        [](const std::string& text) {
          Ran r;
          r.error = text;
          return r;
        },
        [&job] {
          Ran r;
          r.error = job.prefix + CypherError::runtime(cypher::eval::kQueryCancelledMessage).what();
          return r;
        });
  }
  if (job.handle->read_only()) {
    Ran refused;
    refused.error = "Database '" + database + "' is read-only";
    co_return refused;
  }
  const std::optional<Clock::time_point> lock_deadline = own_deadline;
  job.answer->answers_a_write();
  co_return co_await statement::with_writer_lock<Ran>(
      job.handle->graph(), lock_deadline, job.gone,
      [&job, &st](core::WriteTx tx) { return write_on(job, st, std::move(tx)); },
      [&job] {
        Ran r;
        r.error = job.prefix + CypherError::runtime(cypher::kQueryTimedOutMessage).what();
        return r;
      },
      [&job] {
        Ran r;
        r.error = job.prefix + CypherError::runtime(cypher::eval::kQueryCancelledMessage).what();
        return r;
      });
}

// `gone`: set once the caller's client has left; its statement then stops, read or write.
Job job_for(const ResolvedDatabase& db, const HttpState& state, std::string prefix,
            statement::GoneFlag gone, std::shared_ptr<AnswerHold> answer) {
  Job job;
  job.handle = db.handle;
  job.gone = std::move(gone);
  job.answer = std::move(answer);
  job.resolved = state.registry->resolve_alias(db.name);
  job.settings = state.settings;
  if (state.settings->query_timeout) job.limit = *state.settings->query_timeout;
  job.prefix = std::move(prefix);
  return job;
}

JsonValue json_array_of(std::vector<std::string> names) {
  JsonArray out;
  for (std::string& n : names) out.push_back(JsonValue{std::move(n)});
  return JsonValue{std::move(out)};
}

boost::asio::awaitable<ToolOutcome> query_tool(const JsonValue& args, const HttpState& state,
                                               statement::GoneFlag gone,
                                               std::shared_ptr<AnswerHold> hold) {
  const std::string* cypher_text = string_argument(args, "cypher");
  if (!cypher_text) co_return failure("Missing required 'cypher' argument");
  auto resolved = mcp_resolve_database(args, *state.registry);
  if (auto* e = std::get_if<std::string>(&resolved)) co_return failure(std::move(*e));
  ResolvedDatabase& db = std::get<ResolvedDatabase>(resolved);
  const JsonValue* parameters = member(args, "parameters");
  cypher::eval::ParameterMap params =
      parameters ? json_object_to_params(*parameters) : cypher::eval::ParameterMap{};
  Job job = job_for(db, state, "Query error: ", std::move(gone), std::move(hold));
  job.keep = kQueryToolRowLimit;
  Ran ran = co_await run_statement(std::move(job), *cypher_text, std::move(params), db.name);
  if (ran.error) co_return failure(std::move(*ran.error));
  JsonArray rows;
  for (JsonArray& row : ran.rows) rows.push_back(JsonValue{std::move(row)});
  JsonObject answer;
  answer["columns"] = json_array_of(std::move(ran.columns));
  answer["rows"] = JsonValue{std::move(rows)};
  answer["total_rows"] = JsonValue{ran.total};
  answer["truncated"] = JsonValue{ran.total > kQueryToolRowLimit};
  answer["execution_time_ms"] = JsonValue{static_cast<double>(ran.execution.count()) / 1e6};
  co_return ToolOutcome{false, pretty_json(JsonValue{std::move(answer)})};
}

boost::asio::awaitable<ToolOutcome> search_nodes_tool(const JsonValue& args, const HttpState& state,
                                                      statement::GoneFlag gone,
                                                      std::shared_ptr<AnswerHold> hold) {
  const std::string* label = string_argument(args, "label");
  if (!label) co_return failure("Missing required 'label' argument");
  const std::string* property = string_argument(args, "property");
  const JsonValue* value = property ? member(args, "value") : nullptr;
  auto resolved = mcp_resolve_database(args, *state.registry);
  if (auto* e = std::get_if<std::string>(&resolved)) co_return failure(std::move(*e));
  ResolvedDatabase& db = std::get<ResolvedDatabase>(resolved);
  cypher::eval::ParameterMap params;
  std::string text = "MATCH (n:" + backticked(*label) + ")";
  if (property && value) {
    const bool scalar = std::holds_alternative<bool>(value->data) ||
                        std::holds_alternative<std::uint64_t>(value->data) ||
                        std::holds_alternative<std::int64_t>(value->data) ||
                        std::holds_alternative<double>(value->data) ||
                        std::holds_alternative<std::string>(value->data);
    if (!scalar) co_return failure("Unsupported value type");
    params.emplace("value", json_to_value(*value));
    text += " WHERE n." + backticked(*property) + " = $value";
  } else if (property) {
    text += " WHERE n." + backticked(*property) + " IS NOT NULL";
  }
  text += " RETURN n LIMIT 100";
  Ran ran =
      co_await run_statement(job_for(db, state, "Search error: ", std::move(gone), std::move(hold)),
                             std::move(text), std::move(params), db.name);
  if (ran.error) co_return failure(std::move(*ran.error));
  JsonArray nodes;
  for (JsonArray& row : ran.rows) {
    for (JsonValue& cell : row) nodes.push_back(std::move(cell));
  }
  JsonObject answer;
  answer["count"] = JsonValue{static_cast<std::uint64_t>(nodes.size())};
  answer["nodes"] = JsonValue{std::move(nodes)};
  co_return ToolOutcome{false, pretty_json(JsonValue{std::move(answer)})};
}

boost::asio::awaitable<ToolOutcome> shortest_path_tool(const JsonValue& args,
                                                       const HttpState& state,
                                                       statement::GoneFlag gone,
                                                       std::shared_ptr<AnswerHold> hold) {
  const std::optional<std::int64_t> from = integer_argument(args, "from_id");
  if (!from) co_return failure("Missing required 'from_id' argument");
  const std::optional<std::int64_t> to = integer_argument(args, "to_id");
  if (!to) co_return failure("Missing required 'to_id' argument");
  const std::int64_t depth = integer_argument(args, "max_depth").value_or(10);
  auto resolved = mcp_resolve_database(args, *state.registry);
  if (auto* e = std::get_if<std::string>(&resolved)) co_return failure(std::move(*e));
  ResolvedDatabase& db = std::get<ResolvedDatabase>(resolved);
  // The endpoints are bound before the path search, which needs them bound. A range bound
  // cannot be a parameter: it is written from the parsed integer.
  std::string text =
      "MATCH (a), (b) WHERE id(a) = $from_id AND id(b) = $to_id "
      "MATCH p = shortestPath((a)-[*.." +
      std::to_string(depth) + "]-(b)) RETURN p";
  cypher::eval::ParameterMap params;
  params.emplace("from_id", cypher::CypherValue::integer(*from));
  params.emplace("to_id", cypher::CypherValue::integer(*to));
  Ran ran =
      co_await run_statement(job_for(db, state, "Path error: ", std::move(gone), std::move(hold)),
                             std::move(text), std::move(params), db.name);
  if (ran.error) co_return failure(std::move(*ran.error));
  if (ran.rows.empty() || ran.rows.front().empty()) {
    co_return ToolOutcome{false, "{\"message\":\"No path found\",\"path\":null}"};
  }
  JsonObject answer;
  answer["path"] = std::move(ran.rows.front().front());
  co_return ToolOutcome{false, pretty_json(JsonValue{std::move(answer)})};
}

boost::asio::awaitable<ToolOutcome> neighbors_tool(const JsonValue& args, const HttpState& state,
                                                   statement::GoneFlag gone,
                                                   std::shared_ptr<AnswerHold> hold) {
  const std::optional<std::int64_t> node = integer_argument(args, "node_id");
  if (!node) co_return failure("Missing required 'node_id' argument");
  const std::string* direction = string_argument(args, "direction");
  const std::string* edge_type = string_argument(args, "edge_type");
  const std::int64_t limit = integer_argument(args, "limit").value_or(50);
  auto resolved = mcp_resolve_database(args, *state.registry);
  if (auto* e = std::get_if<std::string>(&resolved)) co_return failure(std::move(*e));
  ResolvedDatabase& db = std::get<ResolvedDatabase>(resolved);
  const std::string rel = "[r" + (edge_type ? ":" + backticked(*edge_type) : std::string()) + "]";
  std::string pattern = "-" + rel + "-";
  if (direction && *direction == "outgoing") pattern = "-" + rel + "->";
  if (direction && *direction == "incoming") pattern = "<-" + rel + "-";
  std::string text = "MATCH (n)" + pattern + "(m) WHERE id(n) = $node_id RETURN r, m LIMIT $limit";
  cypher::eval::ParameterMap params;
  params.emplace("node_id", cypher::CypherValue::integer(*node));
  params.emplace("limit", cypher::CypherValue::integer(limit));
  Ran ran = co_await run_statement(
      job_for(db, state, "Neighbors error: ", std::move(gone), std::move(hold)), std::move(text),
      std::move(params), db.name);
  if (ran.error) co_return failure(std::move(*ran.error));
  JsonArray neighbors;
  for (JsonArray& row : ran.rows) {
    JsonObject item;
    if (row.size() >= 2) {
      item["edge"] = std::move(row[0]);
      item["node"] = std::move(row[1]);
    }
    neighbors.push_back(JsonValue{std::move(item)});
  }
  JsonObject answer;
  answer["count"] = JsonValue{ran.total};
  answer["neighbors"] = JsonValue{std::move(neighbors)};
  co_return ToolOutcome{false, pretty_json(JsonValue{std::move(answer)})};
}

}  // namespace

std::optional<std::int64_t> integer_argument(const JsonValue& arguments, std::string_view name) {
  const JsonValue* m = member(arguments, name);
  if (!m) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&m->data)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&m->data)) return *i;
  return std::nullopt;
}

std::variant<ResolvedDatabase, std::string> mcp_resolve_database(
    const JsonValue& arguments, const registry::DatabaseRegistry& registry) {
  const std::string* given = string_argument(arguments, "database");
  std::string name = given ? *given : registry.default_name();
  std::shared_ptr<registry::DatabaseHandle> handle = registry.get(name);
  if (!handle) return "Database '" + name + "' not found";
  return ResolvedDatabase{std::move(name), std::move(handle)};
}

void set_mcp_statement_hook(std::function<void(std::optional<std::int64_t>)> hook) {
  std::lock_guard lock(hook_mutex);
  statement_hook = std::move(hook);
}

boost::asio::awaitable<ToolOutcome> mcp_run_tool(const std::string& name, const JsonValue& args,
                                                 const HttpState& state,
                                                 statement::GoneFlag client_gone,
                                                 std::shared_ptr<AnswerHold> hold) {
  if (name == "query") {
    co_return co_await query_tool(args, state, std::move(client_gone), std::move(hold));
  }
  if (name == "schema") {
    co_return co_await run_blocking(
        [&args, &state] { return mcp_schema_tool(args, *state.registry); });
  }
  if (name == "databases") {
    co_return co_await run_blocking([&state] { return mcp_databases_tool(*state.registry); });
  }
  if (name == "search_nodes")
    co_return co_await search_nodes_tool(args, state, std::move(client_gone), std::move(hold));
  if (name == "shortest_path") {
    co_return co_await shortest_path_tool(args, state, std::move(client_gone), std::move(hold));
  }
  if (name == "neighbors") {
    co_return co_await neighbors_tool(args, state, std::move(client_gone), std::move(hold));
  }
  co_return failure("Unknown tool: " + name);
}

boost::asio::awaitable<JsonRpcResponse> mcp_tools_call(std::optional<JsonValue> id,
                                                       const JsonValue& params,
                                                       const HttpState& state,
                                                       statement::GoneFlag client_gone,
                                                       std::shared_ptr<AnswerHold> hold) {
  JsonRpcResponse response;
  response.id = std::move(id);
  const std::string* name = string_argument(params, "name");
  if (!name) {
    response.error = JsonRpcError{-32602, "Missing 'name' in tools/call params"};
    co_return response;
  }
  const JsonValue* given = member(params, "arguments");
  const JsonValue arguments = given ? *given : JsonValue{JsonObject{}};
  ToolOutcome outcome =
      co_await mcp_run_tool(*name, arguments, state, std::move(client_gone), std::move(hold));
  JsonObject content;
  content["type"] = JsonValue{std::string("text")};
  content["text"] = JsonValue{std::move(outcome.text)};
  JsonObject result;
  result["content"] = JsonValue{JsonArray{JsonValue{std::move(content)}}};
  if (outcome.is_error) result["isError"] = JsonValue{true};
  response.result = JsonValue{std::move(result)};
  co_return response;
}

}  // namespace lumivale::server::http::mcp
