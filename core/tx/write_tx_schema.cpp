// The write transaction's schema changes: each looks up what it needs before holding readers
// off, makes the store's change in one writer section, and on success keeps an undo entry that
// recreates or drops the object and the logical operation that replays it.
#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/joined_names.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/vector/similarity.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {

void WriteTx::create_index(std::string_view name, std::string_view label,
                           std::string_view property) {
  check_open();
  StripeWriteGuard open = section();
  g().create_index(name, label, property);
  undo_log_.emplace_back(UndoEntry::IndexCreated{std::string(name)});
  log(LogOp::CreateIndex{std::string(name), std::string(label), std::string(property)});
}

void WriteTx::create_composite_index(std::string_view name, std::string_view label_or_type,
                                     std::span<const std::string> properties, bool relationship) {
  check_open();
  StripeWriteGuard open = section();
  g().create_composite_index(name, label_or_type, properties, relationship);
  // Logged as a plain index creation under the joined name, which replay and loading turn back
  // into a composite index.
  if (relationship) {
    undo_log_.emplace_back(UndoEntry::EdgeIndexCreated{std::string(name)});
    log(LogOp::CreateEdgeIndex{std::string(name), std::string(label_or_type),
                               join_names(properties)});
  } else {
    undo_log_.emplace_back(UndoEntry::IndexCreated{std::string(name)});
    log(LogOp::CreateIndex{std::string(name), std::string(label_or_type), join_names(properties)});
  }
}

void WriteTx::drop_index(std::string_view name) {
  check_open();
  const std::optional<IndexPair> pair = g().indexes()->find_name(name);
  if (!pair) {
    throw GraphError(GraphError::IndexError{"index '" + std::string(name) + "' not found"});
  }
  UndoEntry::IndexDropped undo{std::string(name), std::string(g().interner().name(pair->first)),
                               std::string(g().interner().name(pair->second))};
  StripeWriteGuard open = section();
  g().drop_index(name);
  undo_log_.emplace_back(std::move(undo));
  log(LogOp::DropIndex{std::string(name)});
}

void WriteTx::create_edge_index(std::string_view name, std::string_view type,
                                std::optional<std::string_view> property) {
  check_open();
  StripeWriteGuard open = section();
  g().create_edge_index(name, type, property);
  undo_log_.emplace_back(UndoEntry::EdgeIndexCreated{std::string(name)});
  log(LogOp::CreateEdgeIndex{std::string(name), std::string(type),
                             property ? std::optional<std::string>(*property) : std::nullopt});
}

void WriteTx::drop_edge_index(std::string_view name) {
  check_open();
  const std::optional<EdgeIndexTarget> target = g().edge_indexes()->find_name(name);
  if (!target) {
    throw GraphError(GraphError::IndexError{"edge index '" + std::string(name) + "' not found"});
  }
  UndoEntry::EdgeIndexDropped undo{
      std::string(name), std::string(g().interner().name(target->type_id)), {}};
  if (target->kind == 0) undo.property = std::string(g().interner().name(target->key_id));
  StripeWriteGuard open = section();
  g().drop_edge_index(name);
  undo_log_.emplace_back(std::move(undo));
  log(LogOp::DropEdgeIndex{std::string(name)});
}

void WriteTx::create_node_constraint(std::string_view name, std::string_view label,
                                     std::string_view property, const ConstraintKind& kind) {
  check_open();
  StripeWriteGuard open = section();
  g().create_node_constraint(name, label, property, kind);
  undo_log_.emplace_back(UndoEntry::ConstraintCreated{std::string(name)});
  log(LogOp::CreateConstraint{std::string(name), std::string(label), std::string(property),
                              constraint_kind_code(kind, false)});
}

void WriteTx::create_edge_constraint(std::string_view name, std::string_view type,
                                     std::string_view property, const ConstraintKind& kind) {
  check_open();
  StripeWriteGuard open = section();
  g().create_edge_constraint(name, type, property, kind);
  undo_log_.emplace_back(UndoEntry::ConstraintCreated{std::string(name)});
  log(LogOp::CreateConstraint{std::string(name), std::string(type), std::string(property),
                              constraint_kind_code(kind, true)});
}

void WriteTx::create_composite_constraint(std::string_view name, std::string_view label_or_type,
                                          std::span<const std::string> properties,
                                          const ConstraintKind& kind, bool relationship) {
  check_open();
  StripeWriteGuard open = section();
  g().create_composite_constraint(name, label_or_type, properties, kind, relationship);
  undo_log_.emplace_back(UndoEntry::ConstraintCreated{std::string(name)});
  log(LogOp::CreateConstraint{std::string(name), std::string(label_or_type), join_names(properties),
                              constraint_kind_code(kind, relationship)});
}

void WriteTx::drop_constraint(std::string_view name) {
  check_open();
  const std::shared_ptr<const ConstraintRegistry> registry = g().constraints();
  const Constraint* found = nullptr;
  std::size_t position = 0;
  for (const Constraint& c : registry->constraints()) {
    if (c.name == name) {
      found = &c;
      break;
    }
    ++position;
  }
  if (found == nullptr) {
    throw GraphError(
        GraphError::ConstraintError{"constraint '" + std::string(name) + "' not found"});
  }
  std::vector<std::string> names;
  for (std::uint32_t key : found->keys()) names.emplace_back(g().interner().name(key));
  UndoEntry::ConstraintDropped undo{
      std::string(name), std::string(g().interner().name(found->label_or_type)), join_names(names),
      constraint_kind_text(found->on_relationships, found->kind), position};
  StripeWriteGuard open = section();
  g().drop_constraint(name);
  undo_log_.emplace_back(std::move(undo));
  log(LogOp::DropConstraint{std::string(name)});
}

// ---- Vector, full-text, point and text indexes ---------------------------------------------
// Creations are undone by dropping the index again. A drop cannot be undone until the store can
// hand out the dropped index's whole definition.

void WriteTx::create_vector_index(std::string_view name, std::string_view label,
                                  std::string_view property, std::uint64_t dimension,
                                  VectorSimilarity similarity, const HnswConfig& config) {
  check_open();
  StripeWriteGuard open = section();
  g().create_vector_index(name, label, property, dimension, similarity, config);
  undo_log_.emplace_back(UndoEntry::VectorIndexCreated{std::string(name)});
  log(LogOp::CreateVectorIndex{std::string(name), std::string(label), std::string(property),
                               dimension, std::string(similarity_name(similarity)), config});
}

void WriteTx::drop_vector_index(std::string_view name) {
  check_open();
  StripeWriteGuard open = section();
  undo_log_.emplace_back(
      UndoEntry::SecondaryIndexDropped{g().detach_secondary_index(SecondaryKind::Vector, name)});
  log(LogOp::DropVectorIndex{std::string(name)});
}

void WriteTx::create_fulltext_index(std::string_view name, const std::vector<std::string>& labels,
                                    const std::vector<std::string>& properties, Analyzer analyzer) {
  check_open();
  StripeWriteGuard open = section();
  g().create_fulltext_index(name, labels, properties, analyzer);
  undo_log_.emplace_back(UndoEntry::FulltextIndexCreated{std::string(name)});
  log(LogOp::CreateFulltextIndex{std::string(name), labels, properties,
                                 std::string(analyzer_name(analyzer))});
}

void WriteTx::drop_fulltext_index(std::string_view name) {
  check_open();
  StripeWriteGuard open = section();
  undo_log_.emplace_back(
      UndoEntry::SecondaryIndexDropped{g().detach_secondary_index(SecondaryKind::Fulltext, name)});
  log(LogOp::DropFulltextIndex{std::string(name)});
}

void WriteTx::create_point_index(std::string_view name, std::string_view label,
                                 std::string_view property) {
  check_open();
  StripeWriteGuard open = section();
  g().create_point_index(name, label, property);
  undo_log_.emplace_back(UndoEntry::PointIndexCreated{std::string(name)});
  log(LogOp::CreatePointIndex{std::string(name), std::string(label), std::string(property)});
}

void WriteTx::drop_point_index(std::string_view name) {
  check_open();
  StripeWriteGuard open = section();
  undo_log_.emplace_back(
      UndoEntry::SecondaryIndexDropped{g().detach_secondary_index(SecondaryKind::Point, name)});
  log(LogOp::DropPointIndex{std::string(name)});
}

void WriteTx::create_text_index(std::string_view name, std::string_view label,
                                std::string_view property) {
  check_open();
  StripeWriteGuard open = section();
  g().create_text_index(name, label, property);
  undo_log_.emplace_back(UndoEntry::TextIndexCreated{std::string(name)});
  log(LogOp::CreateTextIndex{std::string(name), std::string(label), std::string(property)});
}

void WriteTx::drop_text_index(std::string_view name) {
  check_open();
  StripeWriteGuard open = section();
  undo_log_.emplace_back(
      UndoEntry::SecondaryIndexDropped{g().detach_secondary_index(SecondaryKind::Text, name)});
  log(LogOp::DropTextIndex{std::string(name)});
}

}  // namespace lumivale::core
