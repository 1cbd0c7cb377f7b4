// ORDER BY under a LIMIT keeps only the rows the limit can return: the answer must be the first
// rows of the full stable order, ties included, whatever the bound and the key kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

// (i, k) for i in 1..20000: many ties (i % 7), keys of several kinds (integers, floats, strings,
// nulls), and more rows than one gathering chunk holds.
session::ParameterMap pairs() {
  CypherValue::List list;
  for (std::int64_t i = 1; i <= 20000; ++i) {
    const std::int64_t t = i % 7;
    CypherValue k = i % 5 == 0   ? CypherValue::string(std::to_string(t))
                    : i % 5 == 1 ? CypherValue::null()
                    : i % 5 == 2 ? CypherValue::floating(static_cast<double>(t))
                                 : CypherValue::integer(t);
    list.push_back(CypherValue::list({CypherValue::integer(i), std::move(k)}));
  }
  session::ParameterMap params;
  params["pairs"] = CypherValue::list(std::move(list));
  return params;
}

std::vector<std::string> rows_of(const core::GraphStore& graph, const std::string& text) {
  static const session::ParameterMap params = pairs();
  std::vector<std::string> out;
  for (const auto& record : session::execute_query(graph, text, params).records) {
    std::string line;
    for (const auto& v : record) line += debug_value_text(v) + ";";
    out.push_back(std::move(line));
  }
  return out;
}

TEST(SortUnderLimit, TopRowsAreThePrefixOfTheFullOrder) {
  core::GraphStore graph;
  const std::string source = "UNWIND $pairs AS p WITH p[0] AS i, p[1] AS k ";
  for (const std::string order : {"ORDER BY k", "ORDER BY k DESC", "ORDER BY k, i % 3 DESC"}) {
    const auto full = rows_of(graph, source + "RETURN k, i " + order);
    ASSERT_EQ(full.size(), 20000u);
    struct Bound {
      std::size_t skip, limit;
    };
    for (const Bound b : {Bound{0, 1}, Bound{0, 5}, Bound{3, 5}, Bound{0, 3000}, Bound{100, 4000},
                          Bound{19998, 10}, Bound{0, 30000}}) {
      const std::string text = source + "RETURN k, i " + order +
                               (b.skip ? " SKIP " + std::to_string(b.skip) : "") + " LIMIT " +
                               std::to_string(b.limit);
      const std::size_t from = std::min(b.skip, full.size());
      const std::size_t to = std::min(from + b.limit, full.size());
      EXPECT_EQ(rows_of(graph, text),
                std::vector<std::string>(full.begin() + static_cast<std::ptrdiff_t>(from),
                                         full.begin() + static_cast<std::ptrdiff_t>(to)))
          << text;
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
