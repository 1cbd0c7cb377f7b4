// Prediction: the plain forward passes of the two models over the graph's adjacency.
#include "ml_procedures/prediction.h"

#include <cmath>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/records.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/write_constraint_checks.h"
#include "ml/error.h"
#include "ml/graph_features/feature_matrix.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/recorder.h"
#include "ml/models/two_layer.h"

namespace lumivale::ml_procedures {

using cypher::CypherError;

namespace {

[[noreturn]] void fail(std::string message) {
  throw ml::MlError(ml::ErrorKind::InvalidInput, std::move(message));
}

void expect_shape(const ml::MatrixF& m, std::uint64_t rows, std::uint64_t cols, const char* what) {
  if (static_cast<std::uint64_t>(m.rows()) != rows || static_cast<std::uint64_t>(m.cols()) != cols) {
    fail(std::string("recorder load: ") + what + " has shape [" + std::to_string(m.rows()) + ", " +
         std::to_string(m.cols()) + "], the model needs [" + std::to_string(rows) + ", " +
         std::to_string(cols) + "]");
  }
}

}  // namespace

std::vector<std::int32_t> predict_classes(const std::vector<FeatureStep>& steps, const ModelEntry& model,
                                          const TrainingGraph& graph) {
  const ml::MatrixF x = ml::build_feature_matrix(steps, graph);
  const auto width = static_cast<std::uint64_t>(x.cols());
  if (width != model.info.feature_dim) {
    fail("feature dim mismatch: pipeline produces " + std::to_string(width) + ", model expects " +
         std::to_string(model.info.feature_dim));
  }
  const std::uint64_t classes = model.info.num_classes;
  if (!ml::fingerprint_matches(model.info.fingerprint, graph.node_count(),
                               graph.adjacency.entries(), width, classes)) {
    fail("schema fingerprint mismatch — pipeline can't apply model to this graph");
  }
  ml::ModelType type;
  if (model.model_kind == "gcn-2layer") {
    type = ml::ModelType::Gcn;
  } else if (model.model_kind == "graphsage-2layer") {
    type = ml::ModelType::GraphSage;
  } else {
    fail("predict: unknown model kind '" + model.model_kind + "'");
  }

  ml::TwoLayerParams<float> params;
  try {
    params = ml::decode_model_record(model.weights);
  } catch (const ml::MlError& e) {
    fail(e.what());  // already "recorder load: …"
  }
  // The weights decide the hidden width; an architecture text that names one must agree.
  const auto hidden = static_cast<std::uint64_t>(params.weight1.cols());
  std::optional<std::string_view> architecture;
  if (auto it = model.info.metadata.find("architecture"); it != model.info.metadata.end()) {
    architecture = it->second;
  }
  if (const std::optional<std::uint64_t> named = ml::hidden_from_architecture(architecture);
      named && *named != hidden) {
    fail("recorder load: the weights have hidden width " + std::to_string(hidden) +
         " but the model's architecture names " + std::to_string(*named));
  }
  const std::uint64_t factor = type == ml::ModelType::GraphSage ? 2 : 1;
  expect_shape(params.weight1, factor * width, hidden, "layer 1 weight");
  expect_shape(params.bias1, 1, hidden, "layer 1 bias");
  expect_shape(params.weight2, factor * hidden, classes, "layer 2 weight");
  expect_shape(params.bias2, 1, classes, "layer 2 bias");

  const ml::MatrixF scores =
      type == ml::ModelType::Gcn
          ? ml::gcn_forward(params, graph.adjacency, x)
          : ml::graphsage_forward(params, ml::row_normalize(graph.adjacency), x);

  std::vector<std::int32_t> out(graph.node_count(), 0);
  for (Eigen::Index r = 0; r < scores.rows(); ++r) {
    Eigen::Index best = 0;
    for (Eigen::Index c = 1; c < scores.cols(); ++c) {
      if (scores(r, c) > scores(r, best)) best = c;
    }
    out[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(best);
  }
  return out;
}

WriteBackCounts write_predictions(core::GraphAccess& graph, const core::IdList& ids,
                                  const std::vector<std::int32_t>& classes, std::string_view key,
                                  bool overwrite) {
  std::uint32_t key_id = 0;
  try {
    key_id = graph.intern_property_key(key);
  } catch (const core::GraphError& e) {
    fail(std::string("write failed: ") + e.what());
  }
  WriteBackCounts counts;
  const std::size_t n = std::min(ids.size(), classes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t node = ids[i];
    if (!overwrite) {
      bool held = false;
      try {
        held = graph.node_property_by_key(node, key_id).has_value();
      } catch (const core::GraphError&) {
        held = false;  // written below, where a node that cannot be reached fails properly
      }
      if (held) {
        ++counts.nodes_skipped;
        continue;
      }
    }
    try {
      graph.unindex_node_property(node, key);
      core::CompactProps& props = graph.node_mut(node).properties;
      props.insert(key_id, core::PropertyValue(static_cast<std::int64_t>(classes[i])));
      graph.index_node_property(node, key);
      cypher::operators::check_node_property_constraints(graph, node, key);
    } catch (const core::GraphError& e) {
      fail("write failed at node " + std::to_string(node) + ": " + e.what());
    } catch (const CypherError& e) {
      fail("write failed at node " + std::to_string(node) + ": " + e.message());
    }
    ++counts.nodes_written;
  }
  return counts;
}

}  // namespace lumivale::ml_procedures
