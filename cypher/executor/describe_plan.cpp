// One row of details per plan kind.
#include "cypher/executor/describe_plan.h"

#include <string>

#include "cypher/ast/render.h"
#include "cypher/executor/project_rows.h"

namespace lumivale::cypher::executor {
namespace {

using namespace planner;
using Map = CypherValue::Map;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string column_list(const std::vector<ast::ProjectionItem>& items) {
  std::vector<std::string> names;
  for (const ast::ProjectionItem& item : items) names.push_back(item_column_name(item));
  return joined(names, ", ");
}

CypherValue text(std::string s) { return CypherValue::string(std::move(s)); }

std::string_view direction_name(Direction d) {
  switch (d) {
    case Direction::Outgoing:
      return "Outgoing";
    case Direction::Incoming:
      return "Incoming";
    case Direction::Both:
      return "Both";
  }
  return "Outgoing";
}

Map details(const LogicalPlan& plan) {
  Map args;
  if (const auto* p = plan.as<AllNodesScan>()) {
    args["variable"] = text(p->variable);
    if (p->label) args["label"] = text(*p->label);
  } else if (const auto* p = plan.as<ScanFilterProject>()) {
    args["variable"] = text(p->variable);
    if (p->label) args["label"] = text(*p->label);
    args["columns"] = text(column_list(p->columns));
    if (p->distinct) args["distinct"] = CypherValue::boolean(true);
    if (p->filter) args["has_filter"] = CypherValue::boolean(true);
    if (p->limit) args["limit"] = CypherValue::integer(static_cast<std::int64_t>(*p->limit));
  } else if (const ExpandFields* e = plan.as<ExpandAll>() ? static_cast<const ExpandFields*>(
                                                                 plan.as<ExpandAll>())
                                     : plan.as<ExpandInto>()
                                         ? static_cast<const ExpandFields*>(plan.as<ExpandInto>())
                                         : plan.as<ExpandBoth>()) {
    args["from"] = text(e->from);
    args["to"] = text(e->to);
    if (!e->rel.empty()) args["rel"] = text(e->rel);
    if (!e->types.empty()) args["types"] = text(joined(e->types, "|"));
  } else if (const auto* p = plan.as<DistinctExpand>()) {
    args["from"] = text(p->from);
    args["to"] = text(p->to);
    args["min_hops"] = CypherValue::integer(static_cast<std::int64_t>(p->min_hops));
    args["max_hops"] = CypherValue::integer(static_cast<std::int64_t>(p->max_hops));
    args["direction"] = text(std::string(direction_name(p->direction)));
    if (!p->types.empty()) args["types"] = text(joined(p->types, "|"));
    if (p->target_label) args["target_label"] = text(*p->target_label);
    if (p->global_dedup) args["global_dedup"] = text("true");
    if (p->target_filter) args["target_filter"] = text("true");
  } else if (const auto* p = plan.as<Filter>()) {
    args["predicate"] = text(ast::render(p->predicate));
  } else if (const auto* p = plan.as<Projection>()) {
    args["columns"] = text(column_list(p->columns));
    if (p->distinct) args["distinct"] = CypherValue::boolean(true);
  } else if (const auto* p = plan.as<EagerAggregation>()) {
    args["keys"] = text(column_list(p->keys));
    args["aggregations"] = text(column_list(p->aggregations));
  } else if (const auto* p = plan.as<Union>()) {
    args["all"] = CypherValue::boolean(p->all);
  } else if (const auto* p = plan.as<Unwind>()) {
    args["alias"] = text(p->alias);
  } else if (const auto* p = plan.as<ForEach>()) {
    args["variable"] = text(p->variable);
    args["list"] = text(ast::render(p->list));
  } else if (const auto* p = plan.as<SeededRows>()) {
    args["rows"] = CypherValue::integer(static_cast<std::int64_t>(p->rows.size()));
  } else if (const auto* p = plan.as<LoadCsv>()) {
    args["row_alias"] = text(p->row_alias);
    args["with_headers"] = CypherValue::boolean(p->with_headers);
  } else if (const auto* p = plan.as<CreateNode>()) {
    if (p->variable) args["variable"] = text(*p->variable);
    if (!p->labels.empty()) args["labels"] = text(joined(p->labels, ":"));
  } else if (const auto* p = plan.as<CreateRelationship>()) {
    args["from"] = text(p->from);
    args["to"] = text(p->to);
    args["type"] = text(p->rel_type);
  } else if (const auto* p = plan.as<Delete>()) {
    if (p->detach) args["detach"] = CypherValue::boolean(true);
  }
  return args;
}

}  // namespace

CypherValue describe_plan(const LogicalPlan& plan) {
  CypherValue::List children;
  const PlanBox* inputs[2];
  const int n = plan.children(inputs);
  for (int i = 0; i < n; ++i) {
    if (*inputs[i]) children.push_back(describe_plan(**inputs[i]));
  }
  Map node;
  node["operatorType"] = text(std::string(plan_variant_name(plan)));
  node["args"] = CypherValue::map(details(plan));
  node["children"] = CypherValue::list(std::move(children));
  return CypherValue::map(std::move(node));
}

}  // namespace lumivale::cypher::executor
