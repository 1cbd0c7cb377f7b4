#include "cypher/algorithms/framework/native_algorithm.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/algorithms/framework/algorithm_error.h"
#include "cypher/algorithms/framework/procedure_name.h"
#include "cypher/algorithms/framework/registry.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/operators/call/bind_rows.h"

namespace lumivale::cypher::algorithms {

namespace {

// Result rows bound per piece on the pool; each piece fills its own place, so the order stays.
constexpr std::size_t kBindPiece = 4096;

std::shared_ptr<const AlgorithmEntry> find_entry(std::string_view procedure_name,
                                                 AlgorithmMode& mode) {
  const std::optional<AlgorithmProcedureName> parsed =
      parse_algorithm_procedure_name(procedure_name);
  if (!parsed) return nullptr;
  mode = parsed->mode;
  return algorithm_registry().lookup(parsed->algorithm);
}

AlgorithmOutput run_entry(const AlgorithmEntry& entry, AlgorithmMode mode, const ConfigMap& config,
                          core::GraphAccess& graph, const RequestedColumns& requested) {
  switch (mode) {
    case AlgorithmMode::Stream:
      return entry.runners.stream(config, graph, requested);
    case AlgorithmMode::Stats:
      return entry.runners.stats(config, graph, requested);
    case AlgorithmMode::Write:
      break;
  }
  if (!entry.runners.write) {
    throw AlgorithmError::other("algorithm `" + std::string(entry.name) +
                                "` does not support .write mode");
  }
  return entry.runners.write(config, graph, requested);
}

ConfigMap settings_of(const procedure::FamilyCall& call, const frame::Row& row) {
  if (!call.arguments || call.arguments->empty()) return {};
  CypherValue value = eval::eval_expr(call.arguments->front(), row, call.graph, call.layout);
  if (value.is_null()) return {};
  if (!value.is(ValueKind::Map)) {
    throw CypherError::type("algorithm `" + std::string(call.name) +
                            "` expects a map argument, got " + std::string(value.type_name()));
  }
  return std::move(value.as_map());
}

std::vector<frame::Row> bind_rows(const procedure::FamilyCall& call, const frame::Row& input,
                                  std::vector<AlgorithmRow> rows) {
  const operators::YieldBinding binding{call.yields, call.layout, operators::YieldMode::ByItem};
  const std::span<const frame::Row> one(&input, 1);
  if (rows.size() <= kBindPiece) return operators::bind_procedure_rows(binding, one, std::move(rows));
  const std::size_t pieces = (rows.size() + kBindPiece - 1) / kBindPiece;
  std::vector<std::vector<frame::Row>> bound(pieces);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      const std::size_t begin = piece * kBindPiece;
      const std::size_t end = std::min(rows.size(), begin + kBindPiece);
      std::vector<AlgorithmRow> part(std::make_move_iterator(rows.begin() + begin),
                                     std::make_move_iterator(rows.begin() + end));
      bound[piece] = operators::bind_procedure_rows(binding, one, std::move(part));
    }
  });
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (std::vector<frame::Row>& part : bound)
    for (frame::Row& row : part) out.push_back(std::move(row));
  return out;
}

}  // namespace

std::optional<AlgorithmOutput> run_native_algorithm(std::string_view procedure_name,
                                                    const ConfigMap& config,
                                                    core::GraphAccess& graph,
                                                    const RequestedColumns& requested) {
  AlgorithmMode mode = AlgorithmMode::Stream;
  const std::shared_ptr<const AlgorithmEntry> entry = find_entry(procedure_name, mode);
  if (!entry) return std::nullopt;
  return run_entry(*entry, mode, config, graph, requested);
}

std::vector<frame::Row> run_algorithm_call(const procedure::FamilyCall& call) {
  RequestedColumns requested;
  if (!call.yields.empty()) {
    requested.emplace();
    for (const auto& item : call.yields) requested->push_back(item.first);
  }
  // The statement's access: the runners read through its snapshot reference and write through it.
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  std::vector<frame::Row> out;
  for (const frame::Row& input : call.rows) {
    const ConfigMap config = settings_of(call, input);
    std::optional<AlgorithmOutput> output;
    try {
      output = run_native_algorithm(call.name, config, graph, requested);
    } catch (const AlgorithmError& error) {
      throw CypherError::runtime("algorithm `" + std::string(call.name) + "` failed: " +
                                 error.text());
    }
    if (!output) {
      throw CypherError::semantic("ProcedureNotFound: algorithm " + std::string(call.name) +
                                  " is not registered");
    }
    std::vector<frame::Row> bound = bind_rows(call, input, std::move(output->rows));
    if (out.empty()) {
      out = std::move(bound);
    } else {
      out.insert(out.end(), std::make_move_iterator(bound.begin()),
                 std::make_move_iterator(bound.end()));
    }
  }
  return out;
}

void install_algorithm_procedures() {
  procedure::install_family(procedure::Family::Algorithm, run_algorithm_call);
}

}  // namespace lumivale::cypher::algorithms
