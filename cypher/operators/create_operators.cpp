#include "cypher/operators/create_operators.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/constraints.h"
#include "core/graph/graph_access.h"
#include "core/graph/property_value.h"
#include "core/graph/stored_text.h"
#include "core/tx/write_tx.h"
#include "cypher/ast/expr_search.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/materialize_value.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/planner/generated_names.h"

namespace lumivale::cypher::operators {

using eval::QueryStatistics;

namespace {

// A relationship just made, as a value: from its ends and type where it has no properties (a
// compact relationship's record is found only by a scan of its source's list).
CypherValue created_edge_value(const core::GraphAccess& graph, std::uint64_t id,
                               std::uint64_t source, std::uint64_t target, std::string_view type) {
  const std::optional<std::uint32_t> type_id = graph.interner().lookup(type);
  if (!type_id) return eval::materialize_edge(*graph.get_edge(id), graph);
  return eval::materialize_reference(CypherValue::edge_ref({id, *type_id, source, target}), graph);
}

[[noreturn]] void null_node(std::string_view name) {
  throw CypherError::runtime("CREATE cannot use variable '" + std::string(name) + "': it is null");
}

// A null among the bound nodes in any row fails the clause before its first write.
void check_bound_nodes(const std::vector<frame::Row>& rows, const frame::FrameLayout& layout,
                       const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const auto slot = layout.slot_of(name);
    for (const frame::Row& row : rows) {
      if (!slot || *slot >= row.size() || row[*slot].is_null()) null_node(name);
    }
  }
}

// Read from the row's own slot: a map of every name per row would cost more than the write.
std::uint64_t endpoint(const frame::Row& row, std::optional<std::size_t> slot,
                       const std::string& name) {
  if (!slot || *slot >= row.size() || row[*slot].is_null()) null_node(name);
  const frame::SlotValue& cell = row[*slot];
  if (cell.tag() == frame::SlotTag::NodeRef) return cell.node_id();
  if (cell.tag() == frame::SlotTag::Boxed) {
    const CypherValue& v = cell.boxed_value();
    if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
    if (v.is(ValueKind::Node)) return v.as_node().id;
  }
  const CypherValue v = frame::slot_to_value(cell);
  throw CypherError::type("expected node for variable '" + name + "', got " +
                          std::string(v.type_name()));
}

// Functions whose value depends on their arguments alone, or on an entity the row already holds:
// never on what earlier rows of the same clause created.
bool row_only_function(std::string_view name) {
  static constexpr std::string_view kNames[] = {"abs",
                                                "ceil",
                                                "coalesce",
                                                "date",
                                                "datetime",
                                                "duration",
                                                "elementid",
                                                "floor",
                                                "head",
                                                "id",
                                                "keys",
                                                "labels",
                                                "last",
                                                "left",
                                                "localdatetime",
                                                "localtime",
                                                "ltrim",
                                                "point",
                                                "properties",
                                                "range",
                                                "replace",
                                                "reverse",
                                                "right",
                                                "round",
                                                "rtrim",
                                                "sign",
                                                "size",
                                                "split",
                                                "sqrt",
                                                "substring",
                                                "tail",
                                                "time",
                                                "toboolean",
                                                "tobooleanornull",
                                                "tofloat",
                                                "tofloatornull",
                                                "tointeger",
                                                "tointegerornull",
                                                "tolower",
                                                "tostring",
                                                "tostringornull",
                                                "toupper",
                                                "trim",
                                                "type"};
  for (std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

// Whether `e` reads nothing but the row, parameters and entities the row holds: its value for a
// row cannot change with the creations made for the rows before it, so every row's value may be
// taken before the clause's first write of the batch.
bool reads_only_row(const std::optional<ast::Expr>& e) {
  if (!e) return true;
  return !ast::any_expr(*e, [](const ast::Expr& x) {
    using Kind = ast::Expr::Kind;
    switch (static_cast<Kind>(x.node.index())) {
      case Kind::FunctionCall:
        return !row_only_function(std::get<ast::FunctionCall>(x.node).name);
      case Kind::ExistentialSubquery:
      case Kind::FullExistentialSubquery:
      case Kind::PatternPredicate:
      case Kind::CountSubquery:
      case Kind::CollectSubquery:
      case Kind::PatternComprehension:
        return true;
      default:
        return false;
    }
  });
}

// Whether a schema constraint names the label (nodes) or the type (relationships): creations it
// covers are checked one by one, right after each.
bool constrained(const core::GraphAccess& graph, bool relationships,
                 std::span<const std::string> names) {
  const auto registry = graph.constraints();
  if (!registry || registry->empty()) return false;
  for (const std::string& name : names) {
    const std::optional<std::uint32_t> id = graph.interner().lookup(name);
    if (!id) continue;
    for (const core::Constraint& c : registry->constraints()) {
      if (c.on_relationships == relationships && c.label_or_type == *id) return true;
    }
  }
  return false;
}

// The write transaction behind the view, when creations may go through its batch entry points.
core::WriteTx* batch_writer(core::GraphAccess& graph) {
  return dynamic_cast<core::WriteTx*>(&graph);
}

// The property map of a pattern evaluated on the row's slots (no map of the row's names).
core::PropertyMap row_properties(const ast::Expr& properties, const frame::Row& row,
                                 const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  return eval::value_to_property_map(eval::eval_expr(properties, row, graph, layout));
}

// The properties of a pattern for each row of a batch. A map literal's entries go straight into
// the stored form, with the outcome of evaluating the map and converting it: entries evaluated in
// written order (the first failing one fails), a repeated key keeping its last value, nulls left
// out and the values checked in key order.
class BatchProperties {
 public:
  explicit BatchProperties(const ast::Expr& properties) : properties_(properties) {
    const auto* map = properties.as<ast::MapLiteral>();
    if (map == nullptr) return;
    literal_ = map;
    kept_.resize(map->entries.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) kept_[i] = i;
    std::stable_sort(kept_.begin(), kept_.end(), [&](std::size_t a, std::size_t b) {
      return map->entries[a].first < map->entries[b].first;
    });
    // Of equal keys (written order within them) the last stays.
    std::size_t out = 0;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const bool last = i + 1 == kept_.size() ||
                        map->entries[kept_[i]].first != map->entries[kept_[i + 1]].first;
      if (last) kept_[out++] = kept_[i];
    }
    kept_.resize(out);
    values_.resize(map->entries.size());
  }

  core::PropertyMap of(const frame::Row& row, const core::GraphAccess& graph,
                       const frame::FrameLayout& layout) {
    if (literal_ == nullptr) return row_properties(properties_, row, graph, layout);
    evaluate(row, graph, layout);
    return stored();
  }

  // Whether encode() may be used: the pattern is a map literal of at most as many keys as a
  // record holds.
  bool encodable() const {
    return literal_ != nullptr && kept_.size() <= core::kMaxPropertyEntries;
  }
  // The entry values of the map literal for one row, in written order (the first failing one
  // fails); stored() or encode() then read them.
  void evaluate(const frame::Row& row, const core::GraphAccess& graph,
                const frame::FrameLayout& layout) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values_[i] = eval::eval_expr(literal_->entries[i].second, row, graph, layout);
    }
  }
  // The evaluated row as the map the store takes.
  core::PropertyMap stored() const {
    core::PropertyMap stored;
    for (const std::size_t i : kept_) {
      if (values_[i].is_null()) continue;
      stored.emplace_hint(stored.end(), literal_->entries[i].first,
                          eval::checked_property_value(values_[i]));
    }
    return stored;
  }
  // The evaluated row in the store's encoded form, the bytes the store makes of stored(): the
  // entries in key order under the keys' interned ids (each interned with its first value, so a
  // key only ever given null holds no name). None when a value is other than an integer, float,
  // boolean or UTF-8 text: stored() then gives the map.
  std::optional<core::CompactProps> encode(core::WriteTx& tx) {
    if (key_ids_.size() != kept_.size()) key_ids_.assign(kept_.size(), std::nullopt);
    bytes_.clear();
    std::size_t count = 0;
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      const CypherValue& v = values_[kept_[k]];
      if (v.is_null()) continue;
      if (!key_ids_[k]) key_ids_[k] = tx.intern_name(literal_->entries[kept_[k]].first);
      const std::uint32_t key = *key_ids_[k];
      switch (v.kind()) {
        case ValueKind::Integer:
          core::compact_props::encode_int_entry(bytes_, key, v.as_int());
          break;
        case ValueKind::Float:
          core::compact_props::encode_float_entry(bytes_, key, v.as_float());
          break;
        case ValueKind::Bool:
          core::compact_props::encode_bool_entry(bytes_, key, v.as_bool());
          break;
        case ValueKind::String:
          if (v.as_string().size() > 0xFFFFFFFFull || !core::is_valid_utf8(v.as_string())) {
            return std::nullopt;
          }
          if (core::is_plain_stored_text(v.as_string())) {
            core::compact_props::encode_string_entry(bytes_, key, v.as_string());
          } else {
            core::compact_props::encode_string_entry(bytes_, key,
                                                     core::stored_user_text(v.as_string()));
          }
          break;
        default:
          return std::nullopt;
      }
      ++count;
    }
    return core::CompactProps(bytes_, static_cast<std::uint16_t>(count));
  }

 private:
  const ast::Expr& properties_;
  const ast::MapLiteral* literal_ = nullptr;
  std::vector<std::size_t> kept_;       // the entries that give the stored keys, in key order
  std::vector<CypherValue> values_;     // one row's entry values, in written order
  std::vector<std::optional<std::uint32_t>> key_ids_;  // kept_'s keys, once interned
  std::vector<std::uint8_t> bytes_;     // one row's encoded entries
};

// Runs `make` for each row in order, collecting items, then `create` once for all of them. A row
// that fails first creates the items made before it, so the failure comes after their writes as it
// would row by row (a failure of those creations wins, as it would have come first).
template <class Make, class Create>
void collect_then_create(std::size_t rows, Make&& make, Create&& create) {
  for (std::size_t i = 0; i < rows; ++i) {
    try {
      make(i);
    } catch (...) {
      create();
      throw;
    }
  }
  create();
}

// Runs one batch creation call and counts what it made, also when it threw part-way:
// `count(made, properties)` gets the entities of `ids` past `counted`, which then moves on.
template <class Create, class Count>
void create_counted(const std::vector<std::uint64_t>& ids,
                    const std::vector<std::uint32_t>& property_counts, std::size_t& counted,
                    Create&& create, Count&& count) {
  const auto count_made = [&] {
    std::uint64_t properties = 0;
    for (std::size_t i = counted; i < ids.size(); ++i) properties += property_counts[i];
    count(ids.size() - counted, properties);
    counted = ids.size();
  };
  try {
    create();
  } catch (...) {
    count_made();
    throw;
  }
  count_made();
}

}  // namespace

core::PropertyMap pattern_properties(const std::optional<ast::Expr>& properties,
                                     const eval::BindingMap& env, const core::GraphAccess& graph) {
  if (!properties) return {};
  return eval::value_to_property_map(eval::eval_expr_in_env(*properties, env, graph));
}

std::vector<frame::Row> CreateNodeOperator::write_rows(std::vector<frame::Row> rows,
                                                       core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout) {
  check_bound_nodes(rows, layout, plan_.bound_nodes);
  core::WriteTx* tx = batch_writer(graph);
  if (tx != nullptr && plan_.dynamic_labels.empty() && reads_only_row(plan_.properties) &&
      !constrained(graph, false, plan_.labels)) {
    return write_batch(std::move(rows), *tx, layout);
  }
  for (frame::Row& row : rows) {
    core::PropertyMap props;
    if (plan_.properties)
      props = pattern_properties(plan_.properties, row_environment(row, layout), graph);
    std::vector<std::string> labels = plan_.labels;
    for (const ast::Expr& e : plan_.dynamic_labels) {
      CypherValue v = eval::eval_expr(e, row, graph, layout);
      if (v.is_null()) continue;
      if (!v.is(ValueKind::String)) {
        throw CypherError::type("dynamic label expression must evaluate to STRING, got " +
                                std::string(v.type_name()));
      }
      labels.push_back(std::move(v.as_string()));
    }
    const std::uint64_t property_count = props.size();
    const std::uint64_t id = graph.create_node(labels, std::move(props));
    count_change(&QueryStatistics::nodes_created);
    count_change(&QueryStatistics::labels_added, labels.size());
    count_change(&QueryStatistics::properties_set, property_count);
    check_node_constraints(graph, id);
    if (plan_.variable && layout.slot_of(*plan_.variable)) {
      bind_value(row, layout, *plan_.variable, eval::materialize_node(*graph.get_node(id), graph));
    }
  }
  return rows;
}

std::vector<frame::Row> CreateRelationshipOperator::write_rows(std::vector<frame::Row> rows,
                                                               core::GraphAccess& graph,
                                                               const frame::FrameLayout& layout) {
  core::WriteTx* tx = batch_writer(graph);
  if (tx != nullptr && !plan_.dynamic_type && reads_only_row(plan_.properties) &&
      !constrained(graph, true, std::span(&plan_.rel_type, 1))) {
    return write_batch(std::move(rows), *tx, layout);
  }
  check_bound_nodes(rows, layout, plan_.bound_nodes);
  const std::optional<std::size_t> from_slot = layout.slot_of(plan_.from);
  const std::optional<std::size_t> to_slot = layout.slot_of(plan_.to);
  for (frame::Row& row : rows) {
    const std::uint64_t source = endpoint(row, from_slot, plan_.from);
    const std::uint64_t target = endpoint(row, to_slot, plan_.to);
    core::PropertyMap props;
    if (plan_.properties) {
      props = pattern_properties(plan_.properties, row_environment(row, layout), graph);
    }
    std::string type = plan_.rel_type;
    if (plan_.dynamic_type) {
      CypherValue v = eval::eval_expr(*plan_.dynamic_type, row, graph, layout);
      if (!v.is(ValueKind::String)) {
        throw CypherError::type("dynamic edge type must evaluate to STRING, got " +
                                std::string(v.type_name()));
      }
      type = std::move(v.as_string());
    }
    const std::uint64_t property_count = props.size();
    const std::uint64_t id = graph.create_edge(source, target, type, std::move(props));
    check_relationship_constraints(graph, id);
    count_change(&QueryStatistics::relationships_created);
    count_change(&QueryStatistics::properties_set, property_count);
    if (plan_.variable && layout.slot_of(*plan_.variable)) {
      bind_value(row, layout, *plan_.variable, created_edge_value(graph, id, source, target, type));
    }
  }
  return rows;
}

std::vector<frame::Row> CreateNodeOperator::write_batch(std::vector<frame::Row> rows,
                                                        core::WriteTx& tx,
                                                        const frame::FrameLayout& layout) {
  // Rows whose properties are plain scalars go to the store encoded, under the labels' ids
  // interned once; any other row goes as a map, with its labels, as the single creation takes
  // it. Both keep the rows' order: a run of one form is created before a row of the other.
  std::vector<core::CompactProps> encoded;
  std::vector<core::WriteTx::NewNode> mapped;
  std::vector<std::uint32_t> label_ids;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> property_counts;
  encoded.reserve(rows.size());
  ids.reserve(rows.size());
  property_counts.reserve(rows.size());
  std::size_t counted = 0;
  auto create = [&] {
    create_counted(
        ids, property_counts, counted,
        [&] {
          if (!encoded.empty()) {
            try {
              tx.create_encoded_nodes(label_ids, encoded, ids);
            } catch (...) {
              encoded.clear();
              throw;
            }
            encoded.clear();
          }
          if (!mapped.empty()) {
            try {
              tx.create_nodes(mapped, ids);
            } catch (...) {
              mapped.clear();
              throw;
            }
            mapped.clear();
          }
        },
        [&](std::size_t made, std::uint64_t properties) {
          count_change(&QueryStatistics::nodes_created, made);
          count_change(&QueryStatistics::labels_added, made * plan_.labels.size());
          count_change(&QueryStatistics::properties_set, properties);
        });
  };
  std::optional<BatchProperties> properties;
  if (plan_.properties) properties.emplace(*plan_.properties);
  const bool encodable = !properties || properties->encodable();
  collect_then_create(
      rows.size(),
      [&](std::size_t i) {
        std::optional<core::CompactProps> props;
        if (encodable && label_ids.size() != plan_.labels.size()) {
          // The names in the order the single creation interns them: labels, then keys.
          for (const std::string& label : plan_.labels) label_ids.push_back(tx.intern_name(label));
        }
        if (!properties) {
          props.emplace();
        } else if (encodable) {
          properties->evaluate(rows[i], tx, layout);
          props = properties->encode(tx);
        }
        if (props) {
          if (!mapped.empty()) create();
          property_counts.push_back(static_cast<std::uint32_t>(props->count()));
          encoded.push_back(std::move(*props));
          return;
        }
        core::PropertyMap map =
            encodable ? properties->stored() : properties->of(rows[i], tx, layout);
        if (!encoded.empty()) create();
        property_counts.push_back(static_cast<std::uint32_t>(map.size()));
        mapped.push_back({plan_.labels, std::move(map)});
      },
      create);
  if (const auto slot = plan_.variable ? layout.slot_of(*plan_.variable) : std::nullopt) {
    // A node the pattern leaves unnamed is read by nothing but the pattern's own relationships,
    // which need only its id.
    if (planner::is_unnamed_created_node(*plan_.variable)) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (*slot < rows[i].size()) rows[i][*slot] = frame::SlotValue::node_ref(ids[i]);
      }
      return rows;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bind_value(rows[i], layout, *plan_.variable,
                 eval::materialize_node(*tx.get_node(ids[i]), tx));
    }
  }
  return rows;
}

std::vector<frame::Row> CreateRelationshipOperator::write_batch(std::vector<frame::Row> rows,
                                                                core::WriteTx& tx,
                                                                const frame::FrameLayout& layout) {
  const std::optional<std::size_t> from_slot = layout.slot_of(plan_.from);
  const std::optional<std::size_t> to_slot = layout.slot_of(plan_.to);
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> property_counts;
  ids.reserve(rows.size());
  std::size_t counted = 0;
  const auto count_made = [&](std::size_t made, std::uint64_t properties) {
    count_change(&QueryStatistics::relationships_created, made);
    count_change(&QueryStatistics::properties_set, properties);
  };
  const bool ends_only =
      std::all_of(plan_.bound_nodes.begin(), plan_.bound_nodes.end(),
                  [&](const std::string& name) { return name == plan_.from || name == plan_.to; });
  if (!plan_.properties && ends_only) {
    // Without properties the type is interned once and the store takes ids and ends alone.
    // Reading the ends makes nothing, so the rows are read in one pass before the first write,
    // which also finds a null end: then the clause fails with the error the check of every
    // bound node gives, before writing anything.
    std::vector<core::WriteTx::EncodedEdge> items;
    items.reserve(rows.size());
    property_counts.assign(rows.size(), 0);
    std::exception_ptr failure;
    for (const frame::Row& row : rows) {
      try {
        core::WriteTx::EncodedEdge item;
        item.source = endpoint(row, from_slot, plan_.from);
        item.target = endpoint(row, to_slot, plan_.to);
        items.push_back(std::move(item));
      } catch (...) {
        failure = std::current_exception();
        break;
      }
    }
    if (failure) check_bound_nodes(rows, layout, plan_.bound_nodes);
    if (!items.empty()) {
      const std::uint32_t type_id = tx.intern_name(plan_.rel_type);
      create_counted(
          ids, property_counts, counted, [&] { tx.create_encoded_edges(type_id, items, ids); },
          count_made);
    }
    if (failure) std::rethrow_exception(failure);
  } else if (!plan_.properties) {
    check_bound_nodes(rows, layout, plan_.bound_nodes);
    std::vector<core::WriteTx::EncodedEdge> items;
    items.reserve(rows.size());
    std::optional<std::uint32_t> type_id;
    auto create = [&] {
      if (items.size() == ids.size()) return;
      if (!type_id) type_id = tx.intern_name(plan_.rel_type);
      create_counted(
          ids, property_counts, counted,
          [&] { tx.create_encoded_edges(*type_id, std::span(items).subspan(ids.size()), ids); },
          count_made);
    };
    collect_then_create(
        rows.size(),
        [&](std::size_t i) {
          const frame::Row& row = rows[i];
          core::WriteTx::EncodedEdge item;
          item.source = endpoint(row, from_slot, plan_.from);
          item.target = endpoint(row, to_slot, plan_.to);
          property_counts.push_back(0);
          items.push_back(std::move(item));
        },
        create);
  } else {
    check_bound_nodes(rows, layout, plan_.bound_nodes);
    std::vector<core::WriteTx::NewEdge> items;
    items.reserve(rows.size());
    BatchProperties properties(*plan_.properties);
    auto create = [&] {
      create_counted(
          ids, property_counts, counted,
          [&] { tx.create_edges(std::span(items).subspan(ids.size()), ids); }, count_made);
    };
    collect_then_create(
        rows.size(),
        [&](std::size_t i) {
          const frame::Row& row = rows[i];
          core::WriteTx::NewEdge item;
          item.source = endpoint(row, from_slot, plan_.from);
          item.target = endpoint(row, to_slot, plan_.to);
          item.type = plan_.rel_type;
          item.props = properties.of(row, tx, layout);
          property_counts.push_back(static_cast<std::uint32_t>(item.props.size()));
          items.push_back(std::move(item));
        },
        create);
  }
  if (plan_.variable && layout.slot_of(*plan_.variable)) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bind_value(rows[i], layout, *plan_.variable,
                 created_edge_value(tx, ids[i], endpoint(rows[i], from_slot, plan_.from),
                                    endpoint(rows[i], to_slot, plan_.to), plan_.rel_type));
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
