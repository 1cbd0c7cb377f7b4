// The three families behind the gds.* entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms::gds_functions {

using cypher::CypherValue;

enum class SimilarityOp : std::uint8_t { Cosine, Jaccard, Overlap, Pearson, Euclidean, EuclideanDistance };
enum class UtilityOp : std::uint8_t { AsNode, AsNodes, IsFinite, IsInfinite, Infinity, Nan };

CypherValue similarity(SimilarityOp op, std::span<const CypherValue> args);

// `rest` is the name after "gds.linkprediction.".
CypherValue link_prediction(std::string_view name, std::string_view rest,
                            std::span<const CypherValue> args, const core::GraphAccess& graph);

CypherValue utility(UtilityOp op, std::span<const CypherValue> args,
                    const core::GraphAccess& graph);

}  // namespace lumivale::algorithms::gds_functions
