#include "algorithms/framework/catalogue.h"

namespace lumivale::algorithms {

std::string_view category_text(AlgorithmCategory category) {
  switch (category) {
    case AlgorithmCategory::Centrality:
      return "centrality";
    case AlgorithmCategory::Community:
      return "community";
    case AlgorithmCategory::Paths:
      return "paths";
    case AlgorithmCategory::Dag:
      return "dag";
    case AlgorithmCategory::Similarity:
      return "similarity";
    case AlgorithmCategory::LinkPrediction:
      return "linkPrediction";
    case AlgorithmCategory::Embeddings:
      return "embeddings";
  }
  return "";
}

std::string_view output_kind_text(OutputKind kind) {
  switch (kind) {
    case OutputKind::NodeScalar:
      return "nodeScalar";
    case OutputKind::NodeCommunity:
      return "nodeCommunity";
    case OutputKind::NodeMulti:
      return "nodeMulti";
    case OutputKind::NodeVector:
      return "nodeVector";
    case OutputKind::Path:
      return "path";
    case OutputKind::NodePair:
      return "nodePair";
    case OutputKind::EntitySet:
      return "entitySet";
    case OutputKind::StatsOnly:
      return "statsOnly";
  }
  return "";
}

std::string_view stability_text(Stability stability) {
  switch (stability) {
    case Stability::Stable:
      return "stable";
    case Stability::Beta:
      return "beta";
    case Stability::Experimental:
      return "experimental";
  }
  return "";
}

std::string_view param_type_text(ParamType type) {
  switch (type) {
    case ParamType::Bool:
      return "bool";
    case ParamType::Integer:
      return "integer";
    case ParamType::Float:
      return "float";
    case ParamType::String:
      return "string";
    case ParamType::Enum:
      return "enum";
    case ParamType::StringList:
      return "stringList";
    case ParamType::IntegerList:
      return "integerList";
  }
  return "";
}

}  // namespace lumivale::algorithms
