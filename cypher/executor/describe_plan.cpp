// One row of details per plan kind.
#include "cypher/executor/describe_plan.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expression_text.h"
#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/project_rows.h"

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
  for (const ast::ProjectionItem& item : items) names.push_back(ast::item_column_name(item));
  return joined(names, ", ");
}

CypherValue text(std::string s) { return CypherValue::string(std::move(s)); }

std::string expr_list(const std::vector<ast::Expr>& exprs) {
  std::vector<std::string> texts;
  for (const ast::Expr& e : exprs) texts.push_back(ast::render(e));
  return joined(texts, ", ");
}

CypherValue text_list(const std::vector<std::string>& names) {
  CypherValue::List items;
  for (const std::string& n : names) items.push_back(CypherValue::string(n));
  return CypherValue::list(std::move(items));
}

void index_names(Map& args, const std::string& variable, const std::string& label,
                 const std::string& property) {
  args["variable"] = CypherValue::string(variable);
  args["label"] = CypherValue::string(label);
  args["property"] = CypherValue::string(property);
}

void schema_names(Map& args, const std::string& name, const std::string& label,
                  const std::string& property) {
  args["name"] = CypherValue::string(name);
  args["label"] = CypherValue::string(label);
  args["property"] = CypherValue::string(property);
}

std::string_view comparison_name(ast::ComparisonOperator op) {
  static constexpr std::string_view kNames[] = {"Eq", "Neq", "Lt", "Lte", "Gt", "Gte"};
  return kNames[static_cast<int>(op)];
}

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
  } else if (const ExpandFields* e =
                 plan.as<ExpandAll>()    ? static_cast<const ExpandFields*>(plan.as<ExpandAll>())
                 : plan.as<ExpandInto>() ? static_cast<const ExpandFields*>(plan.as<ExpandInto>())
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
    if (p->trail) args["trail"] = text("true");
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
  } else if (const auto* p = plan.as<HashJoin>()) {
    args["left_keys"] = text(expr_list(p->left_keys));
    args["right_keys"] = text(expr_list(p->right_keys));
  } else if (const auto* p = plan.as<BindPath>()) {
    args["variable"] = text(p->variable);
  } else if (const auto* p = plan.as<BindVarLists>()) {
    std::vector<std::string> names;
    for (const auto& [name, members] : p->vars) names.push_back(name);
    args["vars"] = text(joined(names, ", "));
  } else if (const auto* p = plan.as<BindQppGroups>()) {
    if (p->src) args["src"] = text(*p->src);
    if (p->dst) args["dst"] = text(*p->dst);
  } else if (const auto* p = plan.as<BindPathEndpoints>()) {
    args["rel"] = text(p->rel);
    args["from"] = text(p->from);
    args["to"] = text(p->to);
  } else if (const auto* p = plan.as<BindEdgeEndpoints>()) {
    args["edge"] = text(p->edge);
    args["from"] = text(p->from);
    args["to"] = text(p->to);
    args["direction"] = text(std::string(direction_name(p->direction)));
    if (!p->types.empty()) args["types"] = text(joined(p->types, "|"));
  } else if (const auto* p = plan.as<ProcedureCall>()) {
    args["procedure"] = text(p->procedure);
  } else if (const auto* p = plan.as<NodeIndexScan>()) {
    index_names(args, p->variable, p->label, p->property);
    args["value"] = text(ast::render(p->value));
  } else if (const auto* p = plan.as<NodeIndexLookupJoin>()) {
    index_names(args, p->variable, p->label, p->property);
    args["key"] = text(ast::render(p->key));
  } else if (const auto* p = plan.as<NodeByIdRangeScan>()) {
    args["variable"] = text(p->variable);
    if (p->label) args["label"] = text(*p->label);
    args["lower"] = text(p->lower ? ast::render(*p->lower) : "-\u221e");
    args["upper"] = text(p->upper ? ast::render(*p->upper) : "+\u221e");
  } else if (const auto* p = plan.as<EdgeTypeScan>()) {
    args["from"] = text(p->from);
    if (!p->rel.empty()) args["rel"] = text(p->rel);
    args["to"] = text(p->to);
    args["edge_types"] = text(joined(p->edge_types, "|"));
    args["direction"] = text(std::string(direction_name(p->direction)));
  } else if (const auto* p = plan.as<NodeByIdSeek>()) {
    args["variable"] = text(p->variable);
    if (p->label) args["label"] = text(*p->label);
    args[p->list ? "id_list" : "id_expr"] = text(ast::render(p->id_expr));
  } else if (const auto* p = plan.as<NodeIndexRangeScan>()) {
    index_names(args, p->variable, p->label, p->property);
    args["op"] = text(std::string(comparison_name(p->op)));
    args["value"] = text(ast::render(p->value));
  } else if (const auto* p = plan.as<VectorSearch>()) {
    args["variable"] = text(p->variable);
    args["index"] = text(p->index);
    args["limit"] = text(ast::render(p->limit));
    if (p->filter) args["filtered"] = CypherValue::boolean(true);
    if (p->score) args["score"] = text(*p->score);
  } else if (const auto* p = plan.as<NodeTextIndexScan>()) {
    index_names(args, p->variable, p->label, p->property);
    static constexpr const char* kModes[] = {"Equals", "StartsWith", "EndsWith", "Contains"};
    args["predicate"] = text(kModes[static_cast<int>(p->predicate)]);
  } else if (const auto* p = plan.as<NodePointIndexScan>()) {
    index_names(args, p->variable, p->label, p->property);
    static constexpr const char* kKinds[] = {"distance", "withinBBox", "knn"};
    args["query"] = text(kKinds[static_cast<int>(p->query.kind)]);
  } else if (const auto* p = plan.as<CreateIndex>()) {
    schema_names(args, p->name, p->label, p->property);
  } else if (const auto* p = plan.as<CreateVectorIndex>()) {
    schema_names(args, p->name, p->label, p->property);
    if (p->dimensions) {
      args["dimensions"] = CypherValue::integer(static_cast<std::int64_t>(*p->dimensions));
    }
    args["similarity"] = text(p->similarity);
    if (p->quantization) args["quantization"] = CypherValue::boolean(*p->quantization);
  } else if (const auto* p = plan.as<CreateFulltextIndex>()) {
    args["name"] = text(p->name);
    args["labels"] = text_list(p->labels);
    args["properties"] = text_list(p->properties);
    if (p->analyzer) args["analyzer"] = text(*p->analyzer);
  } else if (const auto* p = plan.as<CreatePointIndex>()) {
    schema_names(args, p->name, p->label, p->property);
  } else if (const auto* p = plan.as<CreateTextIndex>()) {
    schema_names(args, p->name, p->label, p->property);
  } else if (const auto* p = plan.as<DropIndex>()) {
    args["name"] = text(p->name);
  } else if (const auto* p = plan.as<AnalyzeGraph>()) {
    if (!p->labels.empty()) args["labels"] = text(joined(p->labels, ", "));
  } else if (const auto* p = plan.as<CreateConstraint>()) {
    args["name"] = text(p->name);
    args[p->on_relationship ? "relationshipType" : "label"] = text(p->label);
    std::vector<std::string> properties = {p->property};
    properties.insert(properties.end(), p->extra_properties.begin(), p->extra_properties.end());
    args["property"] = text(joined(properties, ", "));
    args["type"] = text(p->kind);
  } else if (const auto* p = plan.as<DropConstraint>()) {
    args["name"] = text(p->name);
  } else if (const auto* p = plan.as<CreateEdgeIndex>()) {
    args["name"] = text(p->name);
    args["edgeType"] = text(p->edge_type);
    if (p->property) args["property"] = text(*p->property);
  } else if (const auto* p = plan.as<DropEdgeIndex>()) {
    args["name"] = text(p->name);
  } else if (const auto* p = plan.as<WeightedShortestPath>()) {
    args["from"] = text(p->from);
    args["to"] = text(p->to);
    args["weight"] = text(p->weight);
  } else if (const auto* p = plan.as<ShortestPath>()) {
    args["from"] = text(p->from);
    args["to"] = text(p->to);
    args["all"] = CypherValue::boolean(p->all);
  } else if (const auto* p = plan.as<CallSubquery>()) {
    if (p->imports) args["imports"] = text_list(*p->imports);
    if (!p->yields.empty()) args["yields"] = text_list(p->yields);
  } else if (const auto* p = plan.as<CallInTransactions>()) {
    if (p->report_status) args["reportStatus"] = text(*p->report_status);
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

std::size_t plan_description_depth(const LogicalPlan& plan) {
  // Unlike plan_depth, every node counts: the description gives each one its own map.
  std::size_t levels = 0;
  std::vector<std::pair<const LogicalPlan*, std::size_t>> work{{&plan, 1}};
  while (!work.empty()) {
    const auto [node, level] = work.back();
    work.pop_back();
    levels = std::max(levels, level);
    const PlanBox* inputs[2];
    const int n = node->children(inputs);
    for (int i = 0; i < n; ++i) {
      if (*inputs[i]) work.emplace_back(inputs[i]->get(), level + 1);
    }
  }
  return 2 * levels + 1;
}

void check_plan_describable(const LogicalPlan& plan) {
  if (plan_description_depth(plan) > static_cast<std::size_t>(kMaxNestingDepth)) {
    throw CypherError::semantic("query plan is too deep to describe (more than " +
                                std::to_string(kMaxDescribedPlanDepth) + " levels)");
  }
}

}  // namespace lumivale::cypher::executor
