#include "cypher/cypher_error.h"

#include <utility>

#include "core/graph/graph_error.h"

namespace lumivale::cypher {

namespace {

std::string render(CypherError::Kind kind, const std::string& message, std::size_t position) {
  switch (kind) {
    case CypherError::Kind::Graph:
      return "graph error: " + message;
    case CypherError::Kind::Syntax:
      return "syntax error at position " + std::to_string(position) + ": " + message;
    case CypherError::Kind::Type:
      return "type error: " + message;
    case CypherError::Kind::Semantic:
      return "semantic error: " + message;
    case CypherError::Kind::Runtime:
      return "runtime error: " + message;
  }
  return message;
}

}  // namespace

CypherError::CypherError(Kind kind, std::string message, std::size_t position)
    : kind_(kind),
      message_(std::move(message)),
      position_(position),
      text_(render(kind_, message_, position_)) {}

CypherError::CypherError(core::GraphError error) : CypherError(Kind::Graph, error.message(), 0) {
  graph_ = std::make_shared<const core::GraphError>(std::move(error));
}

CypherError CypherError::syntax(std::string message, std::size_t position) {
  return CypherError(Kind::Syntax, std::move(message), position);
}

CypherError CypherError::not_built(Kind kind, std::string message) {
  CypherError error(kind, std::move(message), 0);
  error.missing_capability_ = true;
  return error;
}

CypherError CypherError::type(std::string message) {
  return CypherError(Kind::Type, std::move(message), 0);
}

CypherError CypherError::semantic(std::string message) {
  return CypherError(Kind::Semantic, std::move(message), 0);
}

CypherError CypherError::runtime(std::string message) {
  return CypherError(Kind::Runtime, std::move(message), 0);
}

}  // namespace lumivale::cypher
