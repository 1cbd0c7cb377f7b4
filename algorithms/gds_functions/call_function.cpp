#include "algorithms/gds_functions/call_function.h"

#include "algorithms/gds_functions/gds_functions.h"

namespace lumivale::algorithms::gds_functions {

using cypher::CypherValue;

namespace {

constexpr std::string_view kLinkPrediction = "gds.linkprediction.";

struct Named {
  std::string_view name;
  bool similarity;
  std::uint8_t op;
};

constexpr Named kNames[] = {
    {"gds.similarity.cosine", true, static_cast<std::uint8_t>(SimilarityOp::Cosine)},
    {"gds.similarity.jaccard", true, static_cast<std::uint8_t>(SimilarityOp::Jaccard)},
    {"gds.similarity.overlap", true, static_cast<std::uint8_t>(SimilarityOp::Overlap)},
    {"gds.similarity.pearson", true, static_cast<std::uint8_t>(SimilarityOp::Pearson)},
    {"gds.similarity.euclidean", true, static_cast<std::uint8_t>(SimilarityOp::Euclidean)},
    {"gds.similarity.euclideandistance", true,
     static_cast<std::uint8_t>(SimilarityOp::EuclideanDistance)},
    {"gds.util.asnode", false, static_cast<std::uint8_t>(UtilityOp::AsNode)},
    {"gds.util.asnodes", false, static_cast<std::uint8_t>(UtilityOp::AsNodes)},
    {"gds.util.isfinite", false, static_cast<std::uint8_t>(UtilityOp::IsFinite)},
    {"gds.util.isinfinite", false, static_cast<std::uint8_t>(UtilityOp::IsInfinite)},
    {"gds.util.infinity", false, static_cast<std::uint8_t>(UtilityOp::Infinity)},
    {"gds.util.nan", false, static_cast<std::uint8_t>(UtilityOp::Nan)},
};

}  // namespace

std::optional<CypherValue> call_function(std::string_view name, std::span<const CypherValue> args,
                                         const core::GraphAccess& graph) {
  if (name.starts_with(kLinkPrediction)) {
    return link_prediction(name, name.substr(kLinkPrediction.size()), args, graph);
  }
  for (const Named& n : kNames) {
    if (n.name != name) continue;
    if (n.similarity) return similarity(static_cast<SimilarityOp>(n.op), args);
    return utility(static_cast<UtilityOp>(n.op), args, graph);
  }
  return std::nullopt;
}

}  // namespace lumivale::algorithms::gds_functions
