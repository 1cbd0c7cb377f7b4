#include "ml_procedures/ml_family.h"

#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "ml_procedures/dispatcher.h"
#include "ml_procedures/ml_error.h"
#include "cypher/operators/call/bind_rows.h"

namespace lumivale::ml_procedures {

using cypher::CypherError;
using cypher::CypherValue;

std::vector<cypher::frame::Row> run_ml_call(const cypher::procedure::FamilyCall& call) {
  // The statement's own access: predict.write writes through it.
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  const cypher::operators::YieldBinding binding{call.yields, call.layout,
                                                cypher::operators::YieldMode::ByItem};
  std::vector<cypher::frame::Row> out;
  std::vector<CypherValue> values;
  for (const cypher::frame::Row& input : call.rows) {
    values.clear();
    if (call.arguments) {
      for (const cypher::ast::Expr& argument : *call.arguments) {
        values.push_back(cypher::eval::eval_expr(argument, input, call.graph, call.layout));
      }
    }
    MlProcedureOutput output;
    try {
      output = dispatch_ml_procedure(call.name, values, graph);
    } catch (const MlError& error) {
      throw CypherError::runtime("ML procedure `" + std::string(call.name) + "` failed: " +
                                 error.text());
    } catch (const core::GraphError& error) {
      throw CypherError(error);
    }
    std::vector<cypher::frame::Row> bound = cypher::operators::bind_procedure_rows(
        binding, std::span(&input, 1), std::move(output.rows));
    if (out.empty()) {
      out = std::move(bound);
    } else {
      out.insert(out.end(), std::make_move_iterator(bound.begin()),
                 std::make_move_iterator(bound.end()));
    }
  }
  return out;
}

void install_ml_procedures() {
  cypher::procedure::install_family(cypher::procedure::Family::MachineLearning, run_ml_call);
}

}  // namespace lumivale::ml_procedures
