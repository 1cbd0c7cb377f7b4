// Running one statement end to end over an in-memory store for the matching suites: the records
// as one line of text, or the error text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/build_operator.h"
#include "cypher/session/session.h"
#include "platform/clock.h"

namespace lumivale::cypher::testing {

struct RunOptions {
  bool optimize = true;
  bool shortcuts = true;
  // Records sorted, for statements whose order is not fixed.
  bool sorted = false;
  // The statement's time-out; none: no time-out.
  std::optional<std::int64_t> timeout_ms = std::nullopt;
  // Where given, the time the statement took (compiling and running it up to its records, or up
  // to its error), without the rendering and sorting of the records here.
  std::int64_t* statement_ns = nullptr;
};

// Each record as (v1;v2;...) in debug text, or "error: " and the error text.
inline std::string run_statement(const core::GraphAccess& graph, std::string_view text,
                                 RunOptions options = {}) {
  eval::QueryContext context;
  context.optimize = options.optimize;
  context.aggregation_shortcuts = options.shortcuts;
  if (options.timeout_ms) {
    context.deadline_ns = platform::monotonic_ns() + *options.timeout_ms * 1000000;
  }
  eval::QueryContextGuard guard(context);
  // Ends as the statement entry points end, so that nothing the statement left on the thread
  // reaches the next test that runs here.
  struct EndStatement {
    ~EndStatement() { eval::reset_query_thread_state(); }
  } end;
  const std::int64_t begin = platform::monotonic_ns();
  const auto took = [&] {
    if (options.statement_ns) *options.statement_ns = platform::monotonic_ns() - begin;
  };
  try {
    executor::CompiledQuery compiled = executor::compile_query(text, graph);
    executor::QueryResult result = executor::run_plan(compiled.plan, graph);
    took();
    std::vector<std::string> rows;
    for (const auto& record : result.records) {
      std::string row = "(";
      for (const auto& v : record) row += debug_value_text(v) + ";";
      rows.push_back(row + ")");
    }
    if (options.sorted) std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r;
    return out;
  } catch (const CypherError& e) {
    took();
    return std::string("error: ") + e.what();
  }
}

// How much `counter()` (a route's count of the answers it gave on this thread) goes up while the
// statement's plan runs on this thread, with or without the shortcuts. An error raised by the
// rows goes to the caller.
template <class Counter>
std::uint64_t answers_while_run(const core::GraphAccess& graph, std::string_view text,
                                Counter&& counter, bool shortcuts = true) {
  eval::QueryContext context;
  context.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(context);
  const executor::CompiledQuery compiled = executor::compile_query(text, graph);
  frame::FrameLayout layout;
  executor::bind_plan_variables(compiled.plan, layout);
  const std::uint64_t before = counter();
  auto op = operators::build_operator(compiled.plan);
  operators::drain_operator(*op, graph, layout);
  return counter() - before;
}

// The sum of `count_of` over `ids` handed over in consecutive pieces of `piece` ids each, as a
// parallel scan would cut them.
template <class CountOf>
std::int64_t sum_over_pieces(const std::vector<std::uint64_t>& ids, std::size_t piece,
                             CountOf count_of) {
  std::int64_t sum = 0;
  for (std::size_t from = 0; from < ids.size(); from += piece) {
    sum += count_of(std::vector<std::uint64_t>(
        ids.begin() + static_cast<std::ptrdiff_t>(from),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + piece))));
  }
  return sum;
}

// The columns on one line, then one line per record, values in debug text.
inline std::string render_result(const executor::QueryResult& result) {
  std::string out;
  for (const std::string& c : result.columns) out += c + "|";
  out += "\n";
  for (const executor::Record& record : result.records) {
    for (const CypherValue& v : record) out += debug_value_text(v) + "|";
    out += "\n";
  }
  return out;
}

// The statement through the session, the optimizer and the aggregation shortcuts on or off,
// rendered by render_result; "error: " and the error text where it fails.
inline std::string session_rows(const core::GraphAccess& graph, std::string_view query,
                                bool optimize, bool shortcuts = true) {
  eval::QueryContext outer;
  outer.optimize = optimize;
  outer.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(outer);
  try {
    return render_result(session::execute_query(graph, query, {}));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace lumivale::cypher::testing
