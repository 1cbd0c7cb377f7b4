// What the algorithm catalogue says about one algorithm: its family, the shape of its rows, its
// maturity and its settings, each with the text the listing shows; and the rows every run returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/call/procedure_row.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

enum class AlgorithmCategory : std::uint8_t {
  Centrality,
  Community,
  Paths,
  Dag,
  Similarity,
  LinkPrediction,
  Embeddings,
};

// The first four kinds hold per-node results, which can be written back as node properties.
enum class OutputKind : std::uint8_t {
  NodeScalar,
  NodeCommunity,
  NodeMulti,
  NodeVector,
  Path,
  NodePair,
  EntitySet,
  StatsOnly,
};

enum class Stability : std::uint8_t { Stable, Beta, Experimental };

enum class ParamType : std::uint8_t {
  Bool,
  Integer,
  Float,
  String,
  Enum,
  StringList,
  IntegerList,
};

std::string_view category_text(AlgorithmCategory category);
std::string_view output_kind_text(OutputKind kind);
std::string_view stability_text(Stability stability);
std::string_view param_type_text(ParamType type);

inline bool is_writable(OutputKind kind) { return kind <= OutputKind::NodeVector; }

// One setting as the catalogue presents it. The runners read their settings themselves, with the
// same defaults; the specs only describe them.
struct ParamSpec {
  std::string_view name;
  ParamType type = ParamType::Bool;
  CypherValue default_value;  // Null without a default (always for a required setting)
  std::string_view description;
  bool advanced = false;
  bool required = false;
};

// One result row: (column, value) cells in the order the builder placed them. Column names are the
// builders' fixed texts.
using AlgorithmRow = cypher::operators::ProcedureRow;

// The column names a stream call asks for (its YIELD items); none means every column.
using RequestedColumns = std::optional<std::vector<std::string>>;

// What one run returns: its rows, and for a stream run the full list of its stream columns (also
// when the requested columns left cells out); a stats or write run gives one row and no list.
struct AlgorithmOutput {
  std::vector<AlgorithmRow> rows;
  std::vector<std::string_view> columns;
  // What a large answer held while its rows were built (the result they came from and the rows
  // themselves), charged to the statement before each part was taken; given back with the output,
  // so the rows stay charged while the caller turns them into the statement's own rows.
  cypher::eval::MemoryCharge held;
};

}  // namespace lumivale::algorithms
