// The small graphs and answer checks the centrality suites share: a fixture of numbered :N nodes
// and typed, optionally weighted relationships, loaded into a shared graph; a statement's records
// as numbers; and per-node expected scores checked over a read transaction (the compressed copy
// of the lists) and over the store (its lists in place).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "tests/algorithms/graph_fixture.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::centrality_fixture {

using cypher::CypherError;
using cypher::ValueKind;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using graph_fixture::Edge;
using graph_fixture::Fixture;

// The fixture's graph, with the key "unused" known to it and held by no relationship.
class Loaded : public graph_fixture::Loaded {
 public:
  explicit Loaded(const Fixture& f) : graph_fixture::Loaded(f, {"unused"}) {}
};

// The records of `text` as numbers, or the error text.
struct Answer {
  std::vector<std::vector<double>> rows;
  std::string error;
};

inline Answer numbers(const core::GraphAccess& graph, const std::string& text) {
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  Answer answer;
  try {
    cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
    cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, graph);
    for (const auto& record : result.records) {
      std::vector<double> row;
      for (const auto& v : record)
        row.push_back(v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float());
      answer.rows.push_back(std::move(row));
    }
  } catch (const CypherError& e) {
    answer.error = e.what();
  }
  return answer;
}

// Per node id the expected value of each column, NaN for an id without a row.
using Expected = std::vector<std::vector<double>>;

struct Case {
  std::string name;
  Fixture graph;
  std::string algorithm;
  std::string settings;
  Expected expected;
  double within = 1e-12;
};

// "CALL ... YIELD nodeId, <columns> RETURN nodeId, <columns>".
inline std::string stream_text(const std::string& algorithm, const std::string& settings,
                        const std::vector<std::string>& columns) {
  std::string list;
  for (const std::string& c : columns) list += ", " + c;
  return "CALL lumivale." + algorithm + ".stream(" + settings + ") YIELD nodeId" + list +
         " RETURN nodeId" + list;
}

inline void expect_rows(const Answer& got, const Expected& expected, double within,
                 const std::string& where) {
  ASSERT_EQ(got.error, "") << where;
  std::vector<std::uint64_t> want_ids;
  for (std::uint64_t id = 0; id < expected.size(); ++id)
    if (!std::isnan(expected[id][0])) want_ids.push_back(id);
  ASSERT_EQ(got.rows.size(), want_ids.size()) << where;
  for (std::size_t r = 0; r < got.rows.size(); ++r) {
    const std::uint64_t id = want_ids[r];
    EXPECT_EQ(got.rows[r][0], static_cast<double>(id)) << where << ": row " << r;
    for (std::size_t c = 0; c < expected[id].size(); ++c) {
      EXPECT_NEAR(got.rows[r][c + 1], expected[id][c], within)
          << where << ": node " << id << " column " << c;
    }
  }
}

inline void check_cases(const std::vector<Case>& cases, const std::vector<std::string>& columns) {
  for (const Case& c : cases) {
    Loaded g(c.graph);
    const std::string text = stream_text(c.algorithm, c.settings, columns);
    {
      core::ReadTx read = g.shared().begin_read();
      expect_rows(numbers(read, text), c.expected, c.within, c.name + ": " + text);
    }
    // Over the store, whose lists the iterations read in place.
    core::WriteTx write = g.shared().begin_write();
    expect_rows(numbers(write, text), c.expected, c.within, c.name + " (store lists): " + text);
    write.rollback();
  }
}

inline Expected each(std::initializer_list<double> values) {
  Expected out;
  for (const double v : values) out.push_back({v});
  return out;
}

}  // namespace lumivale::algorithms::centrality_fixture
