#include "core/storage/definition_recreation.h"

#include <optional>

#include "core/graph/constraints.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"

namespace lumivale::core {
namespace {

// Runs one re-creation; a failure skips the definition and is reported in `skipped`.
template <class F>
void attempt(std::vector<std::string>& skipped, const std::string& what, F&& create) {
  try {
    create();
  } catch (const GraphError& e) {
    skipped.push_back(what + ": " + e.what());
  }
}

}  // namespace

void recreate_definitions(GraphStore& g, const SnapshotContents& c,
                          std::vector<std::string>& skipped) {
  auto attempt = [&](const std::string& what, auto&& create) {
    lumivale::core::attempt(skipped, what, create);
  };
  for (const IndexDef& d : c.property_indexes) {
    attempt("property index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_index(d.name, d.label, d.property); });
  }
  // Indexes before constraints: a constraint finds its stored backing index and makes none.
  for (const IndexDef& d : c.edge_indexes) {
    attempt("relationship index " + d.name + " on " + d.label + "(" + d.property + ")", [&] {
      g.create_edge_index(
          d.name, d.label,
          d.property.empty() ? std::nullopt : std::optional<std::string_view>(d.property));
    });
  }
  for (const ConstraintDef& d : c.constraints) {
    attempt("constraint " + d.name + " on " + d.label + "(" + d.properties + ") of kind " + d.kind,
            [&] { create_constraint_from_definition(g, d.name, d.label, d.properties, d.kind); });
  }
  for (const VectorIndexDef& d : c.vector_indexes) {
    const std::string what = "vector index " + d.name + " on " + d.label + "(" + d.property + ")";
    const std::optional<VectorSimilarity> sim = parse_vector_similarity(d.similarity);
    if (!sim) {
      skipped.push_back(what + ": unknown similarity " + d.similarity);
      continue;
    }
    HnswConfig config;
    config.m = d.m;
    config.ef_construction = d.ef_construction;
    config.ef_search = d.ef_search;
    config.seed = d.seed;
    config.quantization = d.quantization != 0;
    attempt(what,
            [&] { g.create_vector_index(d.name, d.label, d.property, d.dimension, *sim, config); });
  }
}

void recreate_secondary_indexes(GraphStore& g, const SnapshotContents& c,
                                std::vector<std::string>& skipped) {
  auto attempt = [&](const std::string& what, auto&& create) {
    lumivale::core::attempt(skipped, what, create);
  };
  for (const FulltextIndexDef& d : c.fulltext_indexes) {
    const std::string what = "full-text index " + d.name;
    const std::optional<Analyzer> analyzer = parse_fulltext_analyzer(d.analyzer);
    if (!analyzer) {
      skipped.push_back(what + ": unknown analyzer " + d.analyzer);
      continue;
    }
    attempt(what, [&] { g.create_fulltext_index(d.name, d.labels, d.properties, *analyzer); });
  }
  for (const PointIndexDef& d : c.point_indexes) {
    attempt("point index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_point_index(d.name, d.label, d.property); });
  }
  for (const PointIndexDef& d : c.text_indexes) {
    attempt("text index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_text_index(d.name, d.label, d.property); });
  }
}

}  // namespace lumivale::core
