// Tables of statements for the procedures that change the graph: each case runs its set-up, then
// the statement, and compares the records, the counters that moved, and what a check statement
// reads afterwards. The same set-up also runs the statement on a read transaction, which must
// refuse it and leave the graph as the set-up made it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::testing::apoc_updates {

struct Outcome {
  std::string records;
  std::string counters;
};

// Each record as the text of the list of its values, records separated by blanks, or "error: "
// and the error's text; the counters as "name=value" for each that is not 0.
inline Outcome run(core::GraphAccess& graph, const std::string& query) {
  Outcome out;
  try {
    const session::QueryResult result = session::execute_query(graph, query, {});
    for (const auto& record : result.records) {
      if (!out.records.empty()) out.records += " ";
      out.records += values::fmt_value(CypherValue::list(record));
    }
    for (const auto& [name, value] : eval::named_counters(result.statistics)) {
      if (value == 0) continue;
      if (!out.counters.empty()) out.counters += " ";
      out.counters += std::string(name) + "=" + std::to_string(value);
    }
  } catch (const CypherError& e) {
    out.records = std::string("error: ") + e.what();
  }
  return out;
}

struct Case {
  std::vector<const char*> setup;
  const char* query;
  const char* expected;
  // The counters the statement moved; not compared when null.
  const char* counters = nullptr;
  // A statement run after the case on the same graph, and what it gives.
  const char* check = nullptr;
  const char* check_expected = nullptr;
};

inline void run_case(const Case& c) {
  core::GraphStore graph;
  for (const char* statement : c.setup) {
    EXPECT_EQ(run(graph, statement).records.rfind("error: ", 0), std::string::npos) << statement;
  }
  const Outcome got = run(graph, c.query);
  EXPECT_EQ(got.records, c.expected) << c.query;
  if (c.counters != nullptr) {
    EXPECT_EQ(got.counters, c.counters) << c.query;
  }
  if (c.check != nullptr) {
    EXPECT_EQ(run(graph, c.check).records, c.check_expected) << c.query;
  }
}

inline void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) run_case(c);
}

// The statement on a read transaction over the set-up's graph: refused with the store's text,
// and `check` reads the same before and after.
inline void expect_read_only_refusal(const std::vector<const char*>& setup, const char* query,
                                     const char* check) {
  core::GraphStore start;
  for (const char* statement : setup) run(start, statement);
  core::SharedGraph shared(std::move(start));
  core::ReadTx reader = shared.begin_read();
  const std::string before = run(reader, check).records;
  EXPECT_EQ(run(reader, query).records, "error: graph error: read-only transaction") << query;
  EXPECT_EQ(run(reader, check).records, before) << query;
  core::ReadTx after = shared.begin_read();
  EXPECT_EQ(run(after, check).records, before) << query;
}

// The statement on a write transaction that is then rolled back: it must succeed, and `check`
// must read afterwards what it read before.
inline void expect_rollback_leaves_nothing(const std::vector<const char*>& setup,
                                           const char* query, const char* check) {
  core::GraphStore start;
  for (const char* statement : setup) run(start, statement);
  core::SharedGraph shared(std::move(start));
  std::string before;
  {
    core::ReadTx reader = shared.begin_read();
    before = run(reader, check).records;
  }
  {
    core::WriteTx writer = shared.begin_write();
    EXPECT_EQ(run(writer, query).records.rfind("error: ", 0), std::string::npos) << query;
    EXPECT_NE(run(writer, check).records, before) << query;
    writer.rollback();
  }
  core::ReadTx after = shared.begin_read();
  EXPECT_EQ(run(after, check).records, before) << query;
}

}  // namespace lumivale::cypher::testing::apoc_updates
