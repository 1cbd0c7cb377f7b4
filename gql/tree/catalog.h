// Catalog statements: CREATE and DROP of graphs, graph types, schemas, indexes and constraints,
// and the graph-type bodies of CREATE GRAPH and CREATE GRAPH TYPE. The parser only
// records them; what runs is the lowering's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gql/tree/span.h"

namespace lumivale::gql {

// A graph, graph type or schema name: segments written between slashes.
struct CatalogPath {
  std::vector<std::string> segments;
  bool absolute = false;  // written with a leading slash
  Span span;
};

// DROP GRAPH, DROP GRAPH TYPE and DROP SCHEMA.
struct DropCatalogObject {
  CatalogPath path;
  bool if_exists = false;
  Span span;
};

struct ValueType {
  enum class Kind : std::uint8_t {
    Boolean,
    Integer,
    Float,
    String,
    Date,
    LocalTime,
    LocalDatetime,
    ZonedTime,
    ZonedDatetime,
    Duration,
    Any,
    Union,  // `members` holds two or more of the others
  };
  Kind kind = Kind::Any;
  std::vector<ValueType> members;
};

struct PropertyTypeSpec {
  std::string name;
  ValueType value_type;
  bool not_null = false;
  Span span;
};

// A node or edge type of a graph-type body.
struct ElementTypeSpec {
  bool is_edge = false;         // EDGE, RELATIONSHIP
  bool alternate_form = false;  // RELATIONSHIP, and the parenthesised node form
  std::optional<std::string> name;
  std::vector<std::string> labels;
  std::vector<PropertyTypeSpec> properties;
  Span span;
};

// `elements` is absent when the body could not be read and was skipped to its closing brace.
struct GraphTypeBody {
  std::optional<std::vector<ElementTypeSpec>> elements;
  Span span;
};

struct GraphTypeSpec;
namespace graph_type {
struct Any {};
struct Named {
  CatalogPath path;
};
struct Body {
  GraphTypeBody body;
};
struct Like {
  CatalogPath path;
};
// `base AS COPY OF source`.
struct CopyOf {
  CatalogPath source;
  Box<GraphTypeSpec> base;
  Span span;
};
}  // namespace graph_type

struct GraphTypeSpec {
  std::variant<graph_type::Any, graph_type::Named, graph_type::Body, graph_type::Like,
               graph_type::CopyOf>
      node;
};

// `name` has no segments (and a zero-length span) when the statement names no graph.
struct CreateGraphStatement {
  CatalogPath name;
  bool if_not_exists = false;
  std::optional<GraphTypeSpec> graph_type;
  Span span;
};

struct CreateIndexStatement {
  std::optional<std::string> name;
  std::string variable;
  std::string label;
  std::string property;
  Span span;
};

enum class ConstraintKind : std::uint8_t { Unique, NotNull };

struct CreateConstraintStatement {
  std::optional<std::string> name;
  std::string variable;
  std::string label;
  std::string property;
  ConstraintKind kind = ConstraintKind::Unique;
  Span span;
};

}  // namespace lumivale::gql
