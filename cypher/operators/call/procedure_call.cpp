#include "cypher/operators/call/procedure_call.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/call/bind_rows.h"
#include "cypher/operators/call/index_query_procedures.h"
#include "cypher/operators/call/registered_procedures.h"
#include "cypher/operators/call/system_procedures.h"
#include "cypher/operators/call/vector_procedures.h"
#include "cypher/procedure/family_hooks.h"
#include "cypher/procedure/output_columns.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::size_t kRowsPerLimitCheck = 4096;

// The families above the operator's floor, reached through their installed runners.
std::optional<procedure::Family> hooked_family(ProcedureFamily family) {
  switch (family) {
    case ProcedureFamily::Apoc:
      return procedure::Family::Apoc;
    case ProcedureFamily::Algorithm:
      return procedure::Family::Algorithm;
    case ProcedureFamily::GraphCatalog:
      return procedure::Family::GraphCatalog;
    case ProcedureFamily::MachineLearning:
      return procedure::Family::MachineLearning;
    default:
      return std::nullopt;
  }
}

}  // namespace

ProcedureFamily procedure_family(std::string_view name) {
  if (name.starts_with("lumivale.ml.")) return ProcedureFamily::MachineLearning;
  if (name.starts_with("gds.")) return ProcedureFamily::GraphCatalog;
  if (name.starts_with("lumivale.")) return ProcedureFamily::Algorithm;
  if (name == "db.index.vector.queryNodes") return ProcedureFamily::VectorQuery;
  if (name == "db.index.fulltext.queryNodes") return ProcedureFamily::FulltextQuery;
  if (name.starts_with("apoc.")) return ProcedureFamily::Apoc;
  if (is_vector_procedure(name)) return ProcedureFamily::VectorProperty;
  if (procedure::procedure_output_columns(name)) return ProcedureFamily::System;
  return ProcedureFamily::Registry;
}

std::vector<frame::Row> ProcedureCallOperator::compute_rows(const core::GraphAccess& graph,
                                                            const frame::FrameLayout& layout) {
  std::vector<frame::Row> input;
  {
    OperatorPtr source = build_operator(*call_.input);
    input = drain_operator(*source, graph, layout);
  }
  const std::string& name = call_.procedure;
  std::vector<frame::Row> rows;
  const ProcedureFamily family = procedure_family(name);
  switch (family) {
    case ProcedureFamily::VectorQuery:
      rows = vector_query_nodes(call_.arguments, call_.yields, input, graph, layout);
      break;
    case ProcedureFamily::FulltextQuery:
      rows = fulltext_query_nodes(call_.arguments, call_.yields, input, graph, layout);
      break;
    case ProcedureFamily::VectorProperty:
      rows = vector_procedures(name, call_.arguments, call_.yields, input, graph, layout);
      break;
    case ProcedureFamily::System: {
      const YieldBinding binding{call_.yields, layout, YieldMode::ByCell};
      rows = run_system_procedure(name, *procedure::procedure_output_columns(name), call_.arguments,
                                  binding, input, graph);
      break;
    }
    case ProcedureFamily::Registry: {
      const std::optional<procedure::ProcedureEntry> entry = procedure::lookup_procedure(name);
      if (!entry)
        throw CypherError::semantic("ProcedureNotFound: procedure " + name + " not found");
      const YieldBinding binding{call_.yields, layout, YieldMode::ByCell};
      rows = run_registered_procedure(*entry, call_.arguments, binding, input, graph);
      break;
    }
    default: {
      // Families above this floor keep their place in the order, so installing one never
      // changes which family answers a name.
      const procedure::FamilyCall family_call{name,  call_.arguments, call_.yields,
                                              input, graph,           layout};
      rows = procedure::run_family(*hooked_family(family), family_call);
      break;
    }
  }
  // A large buffered result counts against the memory limit like any eager operator's rows
  // (drained inputs are tested every 4,096 rows; so is a result of that size).
  if (rows.size() >= kRowsPerLimitCheck) eval::check_memory_now();
  return rows;
}

}  // namespace lumivale::cypher::operators
