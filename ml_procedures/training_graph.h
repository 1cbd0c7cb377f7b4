// The numeric form of the graph that training and prediction work on: the nodes numbered in the
// graph's order, the feature properties as floats, the target property as a
// class per node, the symmetric normalised adjacency and the graph's own stratified split.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/procedure/named_graphs.h"
#include "ml/graph_features/training_graph.h"
#include "ml_procedures/pipeline_catalog.h"

namespace lumivale::ml_procedures {

using TrainingGraph = ml::TrainingGraph;

// The counts reported with a trained model ("nodeCount", "edgeCount", "labelledNodes",
// "numClasses", "trainSamples", "valSamples", "testSamples").
struct TrainingGraphSummary {
  std::uint64_t node_count = 0;
  std::uint64_t adjacency_entries =
      0;  // stored entries: both ends of each pair, one self loop per node
  std::uint64_t labelled_nodes = 0;  // label 0 or more
  std::uint64_t num_classes = 0;
  std::uint64_t train_samples = 0, val_samples = 0, test_samples = 0;
  bool operator==(const TrainingGraphSummary&) const = default;
};

struct BuiltTrainingGraph {
  TrainingGraph graph;
  TrainingGraphSummary summary;
};

// A graph access whole as a named graph: every node in its order, the stored properties, every
// relationship between two of its nodes. Borrows the access, which must outlive it.
class WholeGraph final : public cypher::procedure::NamedGraph {
 public:
  explicit WholeGraph(const core::GraphAccess& graph);
  std::span<const std::uint64_t> node_ids() const override { return ids_; }
  void read_properties(std::span<const std::string> keys, std::size_t first, std::size_t count,
                       std::span<std::optional<core::PropertyValue>> cells) const override;
  void for_each_relationship(
      core::FunctionRef<void(std::uint32_t, std::uint32_t)> visit) const override;

 private:
  const core::GraphAccess& graph_;
  core::IdList ids_;
};

// Reads the graph once. Features per (node, property) as float: Float narrowed, Integer through
// double, Boolean 1/0, absent (or unreadable) 0. A feature property no node of a non-empty graph
// holds, or one holding anything else on some node, throws MlError InvalidSetting naming
// featureProperties, the property, the kind and the node (the first name in list order wins).
// Labels from the target property: the low 32 bits of an Integer as signed, Boolean 1/0, anything
// else −1 (negative labels count as unlabelled); an empty target reads no labels. Relationships as
// unordered pairs, self loops dropped (every node gets its own), parallel ones kept. Throws MlError
// WrongType for featureProperties when the list is empty, before anything is read.
BuiltTrainingGraph build_training_graph(const cypher::procedure::NamedGraph& graph,
                                        const std::vector<std::string>& feature_properties,
                                        std::string_view target_property);
// The same over WholeGraph of `graph`.
BuiltTrainingGraph build_training_graph(const core::GraphAccess& graph,
                                        const std::vector<std::string>& feature_properties,
                                        std::string_view target_property);

// The split's "testFraction" when it is a FLOAT, or an INTEGER widened; none otherwise.
std::optional<double> split_test_fraction(const ConfigMap& split_config);

// A node-classification pipeline of that name with only feature properties, every other list and
// setting empty: what prediction falls back on when the model's pipeline is gone.
Pipeline pipeline_with_features(std::string name, std::vector<std::string> feature_properties);

// pipeline_with_features with the model's "featureProperties" metadata: split at ",", each piece
// trimmed of white space, empty pieces dropped; no entry gives no features.
Pipeline pipeline_from_model_metadata(const std::unordered_map<std::string, std::string>& metadata,
                                      std::string name);

// The summary of a built graph (its counts and mask sizes).
TrainingGraphSummary summarize(const TrainingGraph& graph);

}  // namespace lumivale::ml_procedures
