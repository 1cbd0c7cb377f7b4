#include "core/tx/replay.h"

#include <string>

#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/joined_names.h"
#include "core/graph/vector/similarity.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

[[noreturn]] void replay_error(std::string what) {
  throw GraphError(GraphError::Serialization{"rlog replay: " + std::move(what)});
}

void apply_create_constraint(WriteTx& tx, const LogOp::CreateConstraint& op) {
  const std::optional<DecodedConstraintKind> decoded = decode_constraint_kind_code(op.kind);
  if (!decoded) replay_error("unknown constraint kind " + std::to_string(op.kind));
  if (op.properties.find(kNameSeparator) != std::string::npos) {
    const std::vector<std::string> names = split_joined_names(op.properties);
    tx.create_composite_constraint(op.name, op.label, names, decoded->kind,
                                   decoded->on_relationships);
  } else if (decoded->on_relationships) {
    tx.create_edge_constraint(op.name, op.label, op.properties, decoded->kind);
  } else {
    tx.create_node_constraint(op.name, op.label, op.properties, decoded->kind);
  }
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void apply(WriteTx& tx, const LogOp& op) {
  using L = LogOp;
  std::visit(
      Overloaded{
          [&](const L::CreateNode& o) {
            tx.create_node_with_id(o.id, o.labels, log_property_map(o.properties));
          },
          [&](const L::DeleteNode& o) { tx.delete_node(o.id); },
          [&](const L::AddLabel& o) { tx.add_label(o.node, o.label); },
          [&](const L::RemoveLabel& o) { tx.remove_label(o.node, o.label); },
          [&](const L::SetNodeProperties& o) {
            tx.set_node_properties(o.id, log_property_map(o.properties));
          },
          [&](const L::CreateEdge& o) {
            tx.create_edge_with_id(o.id, o.source, o.target, o.edge_type,
                                   log_property_map(o.properties));
          },
          [&](const L::CreateEdges& o) {
            for (std::size_t i = 0; i < o.count(); ++i) {
              tx.create_edge_with_id(o.first_id + i, o.ends[2 * i], o.ends[2 * i + 1], o.edge_type,
                                     {});
            }
          },
          [&](const L::CreateNodes& o) {
            const std::size_t width = o.keys.size();
            for (std::size_t i = 0; i < o.count(); ++i) {
              PropertyMap props;
              for (std::size_t k = 0; k < width; ++k) {
                props.insert_or_assign(o.keys[k], o.values[i * width + k]);
              }
              tx.create_node_with_id(o.first_id + i, o.labels, std::move(props));
            }
          },
          [&](const L::DeleteEdge& o) { tx.delete_edge(o.id); },
          [&](const L::SetEdgeProperties& o) {
            tx.set_edge_properties(o.id, log_property_map(o.properties));
          },
          [&](const L::CreateIndex& o) { tx.create_index(o.name, o.label, o.property); },
          [&](const L::DropIndex& o) { tx.drop_index(o.name); },
          [&](const L::CreateConstraint& o) { apply_create_constraint(tx, o); },
          [&](const L::DropConstraint& o) { tx.drop_constraint(o.name); },
          [&](const L::CreateEdgeIndex& o) {
            tx.create_edge_index(
                o.name, o.edge_type,
                o.property ? std::optional<std::string_view>(*o.property) : std::nullopt);
          },
          [&](const L::DropEdgeIndex& o) { tx.drop_edge_index(o.name); },
          [&](const L::CreateVectorIndex& o) {
            const std::optional<VectorSimilarity> similarity =
                parse_vector_similarity(o.similarity);
            if (!similarity) replay_error("unknown similarity '" + o.similarity + "'");
            tx.create_vector_index(o.name, o.label, o.property, o.dimension, *similarity, o.config);
          },
          [&](const L::DropVectorIndex& o) { tx.drop_vector_index(o.name); },
          [&](const L::CreateFulltextIndex& o) {
            const std::optional<Analyzer> analyzer = parse_fulltext_analyzer(o.analyzer);
            if (!analyzer) replay_error("unknown fulltext analyzer '" + o.analyzer + "'");
            tx.create_fulltext_index(o.name, o.labels, o.properties, *analyzer);
          },
          [&](const L::DropFulltextIndex& o) { tx.drop_fulltext_index(o.name); },
          [&](const L::CreatePointIndex& o) { tx.create_point_index(o.name, o.label, o.property); },
          [&](const L::DropPointIndex& o) { tx.drop_point_index(o.name); },
          [&](const L::CreateTextIndex& o) { tx.create_text_index(o.name, o.label, o.property); },
          [&](const L::DropTextIndex& o) { tx.drop_text_index(o.name); },
      },
      op.op());
}

}  // namespace

void replay_log_batches(SharedGraph& shared, std::vector<std::vector<LogOp>> batches) {
  for (const std::vector<LogOp>& batch : batches) {
    WriteTx tx = shared.begin_write();
    tx.no_redo_log_ = true;
    tx.op_log_.clear();
    tx.no_versions_ = shared.active_readers() == 0;
    // A failure unwinds through `tx`, whose drop undoes the batch.
    for (const LogOp& op : batch) apply(tx, op);
    tx.commit();
  }
}

}  // namespace lumivale::core
