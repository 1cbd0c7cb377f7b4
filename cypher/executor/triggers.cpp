#include "cypher/executor/triggers.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"

namespace lumivale::cypher::executor {
namespace {

// Set while triggers run: statements inside them neither capture nor fire triggers.
thread_local bool t_in_triggers = false;
thread_local std::uint64_t t_trigger_transactions = 0;

constexpr std::uint64_t kFirstSubstituteId = (std::uint64_t{1} << 62) + 1;

struct Flag {
  explicit Flag(bool& f) : flag(f) { flag = true; }
  ~Flag() { flag = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;
  bool& flag;
};

// Capture is on only while the triggering statement runs, whatever way it ends.
struct Capture {
  Capture() { core::events::set_capture(true); }
  ~Capture() {
    core::events::set_capture(false);
    core::events::clear_pending();
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

CypherValue optional_value(const std::optional<core::PropertyValue>& v) {
  return v ? property_to_value(*v) : CypherValue::null();
}

void append_under(CypherValue::Map& map, const std::string& key, CypherValue value) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, CypherValue::list({})).first;
  it->second.as_list().push_back(std::move(value));
}

CypherValue::Map trigger_parameters(const std::vector<core::ChangeEvent>& events,
                                    const core::GraphAccess& graph) {
  CypherValue::List created_nodes, created_rels, deleted_nodes, deleted_rels;
  CypherValue::Map assigned_labels, removed_labels, assigned_node_props, removed_node_props,
      assigned_rel_props, removed_rel_props;
  std::uint64_t substitute = kFirstSubstituteId;
  for (const core::ChangeEvent& event : events) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, core::NodeCreated>) {
            created_nodes.push_back(CypherValue::node_ref(e.id));
          } else if constexpr (std::is_same_v<T, core::NodeDeleted>) {
            deleted_nodes.push_back(CypherValue::node(
                NodeValue{substitute++, e.labels,
                          core::PropertyMap(e.properties.begin(), e.properties.end())}));
          } else if constexpr (std::is_same_v<T, core::EdgeDeleted>) {
            deleted_rels.push_back(CypherValue::edge(
                EdgeValue{substitute++, e.type, e.source, e.target,
                          core::PropertyMap(e.properties.begin(), e.properties.end())}));
          } else if constexpr (std::is_same_v<T, core::LabelAdded>) {
            append_under(assigned_labels, e.label, CypherValue::node_ref(e.id));
          } else if constexpr (std::is_same_v<T, core::LabelRemoved>) {
            append_under(removed_labels, e.label, CypherValue::node_ref(e.id));
          } else if constexpr (std::is_same_v<T, core::NodePropertyChanged>) {
            CypherValue::Map change;
            change.emplace("node", CypherValue::node_ref(e.id));
            change.emplace("key", CypherValue::string(e.key));
            change.emplace("old", optional_value(e.old_value));
            change.emplace("new", optional_value(e.new_value));
            append_under(e.new_value ? assigned_node_props : removed_node_props, e.key,
                         CypherValue::map(std::move(change)));
          } else if constexpr (std::is_same_v<T, core::EdgePropertyChanged>) {
            CypherValue::Map change;
            change.emplace("relationshipId", CypherValue::integer(static_cast<std::int64_t>(e.id)));
            change.emplace("key", CypherValue::string(e.key));
            change.emplace("old", optional_value(e.old_value));
            change.emplace("new", optional_value(e.new_value));
            append_under(e.new_value ? assigned_rel_props : removed_rel_props, e.key,
                         CypherValue::map(std::move(change)));
          }
        },
        event);
  }
  for (const core::ChangeEvent& event : events) {
    const auto* created = std::get_if<core::EdgeCreated>(&event);
    if (created == nullptr) continue;
    try {
      const core::EdgeRef edge = graph.get_edge(created->id);
      created_rels.push_back(
          CypherValue::edge_ref({edge->id, edge->type_id, edge->source, edge->target}));
    } catch (const core::GraphError&) {
      // Created and deleted by the same statement: only among the deleted ones.
    }
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  CypherValue::Map params;
  params.emplace("createdNodes", CypherValue::list(std::move(created_nodes)));
  params.emplace("createdRelationships", CypherValue::list(std::move(created_rels)));
  params.emplace("deletedNodes", CypherValue::list(std::move(deleted_nodes)));
  params.emplace("deletedRelationships", CypherValue::list(std::move(deleted_rels)));
  params.emplace("assignedLabels", CypherValue::map(std::move(assigned_labels)));
  params.emplace("removedLabels", CypherValue::map(std::move(removed_labels)));
  params.emplace("assignedNodeProperties", CypherValue::map(std::move(assigned_node_props)));
  params.emplace("removedNodeProperties", CypherValue::map(std::move(removed_node_props)));
  params.emplace("assignedRelationshipProperties", CypherValue::map(std::move(assigned_rel_props)));
  params.emplace("removedRelationshipProperties", CypherValue::map(std::move(removed_rel_props)));
  params.emplace("transactionId",
                 CypherValue::integer(static_cast<std::int64_t>(++t_trigger_transactions)));
  params.emplace("commitTime", CypherValue::integer(now < 0 ? 0 : now));
  return params;
}

bool runs(const apoc_trigger::Trigger& t) {
  auto it = t.selector.find("phase");
  return it == t.selector.end() || !it->second.is(ValueKind::String) ||
         it->second.as_string() != "rollback";
}

}  // namespace

void run_triggers(const std::vector<core::ChangeEvent>& events, const core::GraphAccess& graph,
                  const std::vector<apoc_trigger::Trigger>& triggers) {
  const CypherValue::Map built = trigger_parameters(events, graph);
  const eval::QueryContext* outer = eval::current_query_context();
  for (const apoc_trigger::Trigger& trigger : triggers) {
    if (!runs(trigger)) continue;
    // The trigger's own context: the statement's parameters come back when its guard ends,
    // whatever way the trigger ends.
    eval::QueryContext context;
    for (const auto& [k, v] : built) context.parameters.insert_or_assign(k, v.clone());
    for (const auto& [k, v] : trigger.params) context.parameters.insert_or_assign(k, v.clone());
    if (outer != nullptr) {
      context.deadline_ns = outer->deadline_ns;
      context.session_user = outer->session_user;
      context.by_api_key = outer->by_api_key;
      context.owner_mark = outer->owner_mark;
      context.database = outer->database;
      context.cancelled = outer->cancelled;
      context.running = outer->running;
    }
    try {
      eval::QueryContextGuard guard(context);
      eval::clear_statement_caches();
      CompiledQuery compiled = compile_query(trigger.query, graph);
      run_plan(compiled.plan, graph);
    } catch (const CypherError& e) {
      throw CypherError::runtime("trigger `" + trigger.name + "` failed: " + e.what());
    } catch (const core::GraphError& e) {
      throw CypherError::runtime("trigger `" + trigger.name + "` failed: " + e.what());
    }
  }
}

bool TriggerCapture::due(std::string_view database) {
  return !t_in_triggers && !core::events::is_capturing() &&
         apoc_trigger::any_active_trigger(database);
}

void TriggerCapture::record(const std::function<void()>& step) {
  if (failed_) return step();
  Capture capture;
  try {
    step();
  } catch (...) {
    core::events::take_events();
    events_.clear();
    failed_ = true;
    throw;
  }
  std::vector<core::ChangeEvent> taken = core::events::take_events();
  if (events_.empty()) {
    events_ = std::move(taken);
  } else {
    events_.insert(events_.end(), std::make_move_iterator(taken.begin()),
                   std::make_move_iterator(taken.end()));
  }
}

void TriggerCapture::fire(const core::GraphAccess& graph) {
  const std::vector<core::ChangeEvent> events = std::exchange(events_, {});
  if (failed_ || events.empty()) return;
  std::vector<apoc_trigger::Trigger> triggers = apoc_trigger::list_triggers(database_);
  std::erase_if(triggers, [](const apoc_trigger::Trigger& t) { return t.paused; });
  if (triggers.empty()) return;
  Flag guard(t_in_triggers);
  run_triggers(events, graph, triggers);
}

QueryResult run_plan_with_triggers(const core::GraphAccess& graph, std::string_view database,
                                   const std::function<QueryResult()>& run) {
  eval::clear_statement_caches();
  if (!TriggerCapture::due(database)) return run();
  TriggerCapture capture{std::string(database)};
  QueryResult result;
  capture.record([&] { result = run(); });
  capture.fire(graph);
  return result;
}

}  // namespace lumivale::cypher::executor
