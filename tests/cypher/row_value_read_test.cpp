// An expression read through a bound RowValueRead gives what eval_expr gives for every row: the
// value, or the same error, whatever the slot holds (a node, a map, null, a value of another
// kind, a node since deleted), for a key the graph does not know, a variable the layout lacks and
// a row too short for its layout.
#include "cypher/eval/row_value_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

std::string answer(const std::function<CypherValue()>& read) {
  try {
    return debug_value_text(read());
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(RowValueRead, AnswersAsTheEvaluatorForEveryRow) {
  core::GraphStore graph;
  core::PropertyMap props;
  props.emplace("age", std::int64_t{42});
  props.emplace("name", std::string("Ada"));
  const std::uint64_t ada = graph.create_node({"User"}, std::move(props));
  const std::uint64_t gone = graph.create_node({"User"}, {});
  graph.delete_node(gone);

  frame::FrameLayout layout;
  layout.add_variable("n", frame::kGenericBindingKind);
  layout.add_variable("m", frame::kGenericBindingKind);
  CypherValue::Map map;
  map.emplace("age", CypherValue::integer(7));
  const std::vector<CypherValue> cells = {
      CypherValue::node_ref(ada), CypherValue::node_ref(gone), CypherValue::map(std::move(map)),
      CypherValue::null(),        CypherValue::integer(3),     CypherValue::string("text")};
  std::vector<frame::Row> rows;
  for (const CypherValue& cell : cells) {
    frame::Row row = frame::acquire_row(layout.size());
    row[0] = frame::slot_from_value(cell);
    row[1] = frame::slot_from_value(CypherValue::integer(1));
    rows.push_back(std::move(row));
  }
  rows.push_back(frame::acquire_row(1));  // shorter than its layout

  for (const char* text : {"n", "n.age", "n.name", "n.unknownKey", "m", "m.age", "absent",
                           "absent.age", "n.age + m"}) {
    const ast::Expr expr = testing::parse_expr(text);
    eval::RowValueRead read(expr);
    read.bind(layout, graph);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const frame::Row& row = rows[r];
      EXPECT_EQ(answer([&] { return read.value(row, graph, layout); }),
                answer([&] { return eval::eval_expr(expr, row, graph, layout); }))
          << text << " over row " << r;
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
