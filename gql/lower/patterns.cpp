// Path patterns: label expressions the Cypher pattern can say, single-step groups as
// variable-length relationships, exact multi-step groups unrolled into plain steps under
// generated names that the part's list bindings gather again.
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

constexpr const char* kNestedNodeLabels =
    "nested label expressions are not yet lowered — keep conjunctions flat for now (e.g. "
    "`:A&B` is OK, `:A&(B|C)` is not)";
constexpr const char* kNodeDisjunction =
    "node-label disjunctions are not yet lowered — Cypher's NodePattern conjoins labels, so "
    "`A|B` has no direct translation";
constexpr const char* kNodeWildcard = "label wildcard (`%`) is not yet lowered";
constexpr const char* kNodeNegation = "label negation (`!Foo`) is not yet lowered";
constexpr const char* kEdgeDisjunction = "edge-type disjunctions must contain plain type names only";
constexpr const char* kEdgeLabels =
    "edge label expressions beyond a single type or flat disjunction are not yet lowered";
constexpr const char* kInnerWhere =
    "quantified path patterns with an inner `WHERE` are not yet supported by the executor — "
    "split the predicate out into the surrounding `MATCH … WHERE`";
constexpr const char* kNestedGroup = "nested quantified path patterns aren't supported";
constexpr const char* kAmbiguous =
    "a quantified path group whose inner edge *also* carries a `*m..n` quantifier is ambiguous "
    "— drop one of the quantifiers";
constexpr const char* kNonExact =
    "internal: a non-exact multi-step quantified group reached `lower_path_element` after the "
    "round-4 expansion pass — please file a bug.";
constexpr const char* kUnbounded =
    "a quantified path group of two or more steps needs an upper bound such as `{1,5}`; `*`, "
    "`+` and `{m,}` are lowered for a single step only";
constexpr const char* kStartConstraint =
    "the inner start node of a quantified multi-step group can't carry a label or property "
    "constraint — anchor those on the outer chain's preceding node instead.";
constexpr const char* kNestedGroupMulti =
    "nested quantified path patterns aren't supported (Phase R round 3+).";
constexpr const char* kInnerQuantifier =
    "inner edges of a quantified multi-step group can't carry their own `*m..n` quantifier — "
    "drop one of the two.";

std::uint32_t narrow(std::uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

bool constrains(const ast::NodePattern& n) {
  return n.variable || !n.labels.empty() || n.properties.has_value();
}

std::string group_name(std::uint64_t g, const std::string& name, std::size_t i) {
  return "__qppg" + std::to_string(g) + "_" + name + "_" + std::to_string(i);
}

struct Binding {
  std::string name;
  std::vector<std::string> names;
  bool anchored = false;
};

Binding& binding_of(std::vector<Binding>& bindings, const std::string& name) {
  for (Binding& b : bindings) {
    if (b.name == name) return b;
  }
  return bindings.emplace_back(Binding{name, {}, false});
}

void lower_single_step_group(const path_element::Group& group, ast::PatternElement& element) {
  const PathPattern& sub = *group.sub;
  const auto* step = std::get_if<path_element::Step>(&sub.chain.front().node);
  if (step == nullptr) refuse(group.span, kNestedGroup);
  if (step->edge.quantifier) refuse(group.span, kAmbiguous);
  ast::RelPattern rel = lower_edge_pattern(step->edge);
  ast::HopRange range;
  range.min = narrow(group.quantifier.min);
  if (group.quantifier.max) range.max = narrow(*group.quantifier.max);
  rel.range = range;
  ast::NodePattern start = lower_node_pattern(sub.start);
  ast::NodePattern end = lower_node_pattern(step->node);
  if (constrains(start) || constrains(end)) {
    rel.qpp_group = std::make_unique<ast::QppGroupInner>();
    rel.qpp_group->start = std::move(start);
    rel.qpp_group->end = std::move(end);
  }
  element.chain.push_back(ast::PatternChain{std::move(rel), ast::NodePattern{}});
}

void lower_multi_step_group(const path_element::Group& group, ast::PatternElement& element,
                            ast::PatternPart& part) {
  const PathPattern& sub = *group.sub;
  const PathQuantifier& q = group.quantifier;
  if (!q.max) refuse(group.span, kUnbounded);
  if (*q.max != q.min || q.min < 1) refuse(group.span, kNonExact);
  if (sub.start.label_expr || sub.start.properties) refuse(group.span, kStartConstraint);
  const std::optional<std::string>& x = sub.start.variable;
  const std::uint64_t g = qpp_group_counter().fetch_add(1);
  const std::size_t n = q.min;
  std::vector<Binding> bindings;
  std::vector<ast::PatternChain> steps;
  steps.reserve(n * sub.chain.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < sub.chain.size(); ++j) {
      const auto* step = std::get_if<path_element::Step>(&sub.chain[j].node);
      if (step == nullptr) refuse(group.span, kNestedGroupMulti);
      if (step->edge.quantifier) refuse(group.span, kInnerQuantifier);
      ast::RelPattern rel = lower_edge_pattern(step->edge);
      ast::NodePattern node = lower_node_pattern(step->node);
      if (rel.variable) {
        rel.variable = group_name(g, *rel.variable, i);
        binding_of(bindings, step->edge.variable.value()).names.push_back(*rel.variable);
      }
      const bool boundary = j + 1 == sub.chain.size() && x && i + 1 < n;
      if (node.variable) {
        node.variable = group_name(g, *step->node.variable, i);
        binding_of(bindings, *step->node.variable).names.push_back(*node.variable);
        if (boundary) binding_of(bindings, *x).names.push_back(*node.variable);
      } else if (boundary) {
        node.variable = group_name(g, *x, i);
        binding_of(bindings, *x).names.push_back(*node.variable);
      }
      steps.push_back(ast::PatternChain{std::move(rel), std::move(node)});
    }
  }
  if (x) binding_of(bindings, *x).anchored = true;
  for (Binding& b : bindings) {
    if (b.anchored) {
      ast::NodePattern& before = element.chain.empty() ? element.node : element.chain.back().node;
      if (!before.variable) {
        before.variable = "__qppa_" + std::to_string(qpp_group_counter().fetch_add(1));
      }
      b.names.insert(b.names.begin(), *before.variable);
    }
    part.qpp_list_groups.emplace_back(b.name, std::move(b.names));
  }
  for (ast::PatternChain& s : steps) element.chain.push_back(std::move(s));
}

}  // namespace

std::atomic<std::uint64_t>& qpp_group_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::vector<std::pair<std::string, ast::Expr>> lower_property_entries(const PropertyMap& map) {
  std::vector<std::pair<std::string, ast::Expr>> out;
  for (const auto& [key, value] : map.entries) {
    ast::Expr lowered = lower_expr(value);
    out.emplace_back(key, std::move(lowered));
  }
  return out;
}

ast::NodePattern lower_node_pattern(const NodePattern& node) {
  ast::NodePattern out;
  if (node.label_expr) {
    const LabelExpr& le = *node.label_expr;
    if (const auto* l = std::get_if<label::Label>(&le.node)) {
      out.labels.push_back(l->name);
    } else if (const auto* c = std::get_if<label::Conjunction>(&le.node)) {
      for (const LabelExpr& op : c->operands) {
        const auto* name = std::get_if<label::Label>(&op.node);
        if (name == nullptr) refuse(le.span(), kNestedNodeLabels);
        out.labels.push_back(name->name);
      }
    } else if (std::holds_alternative<label::Disjunction>(le.node)) {
      refuse(le.span(), kNodeDisjunction);
    } else if (std::holds_alternative<label::Wildcard>(le.node)) {
      refuse(le.span(), kNodeWildcard);
    } else {
      refuse(le.span(), kNodeNegation);
    }
  }
  if (node.properties) {
    out.properties = ast::Expr{ast::MapLiteral{lower_property_entries(*node.properties)}};
  }
  out.variable = node.variable;
  return out;
}

ast::RelPattern lower_edge_pattern(const EdgePattern& edge) {
  ast::RelPattern out;
  if (edge.label_expr) {
    const LabelExpr& le = *edge.label_expr;
    if (const auto* l = std::get_if<label::Label>(&le.node)) {
      out.types.push_back(l->name);
    } else if (const auto* d = std::get_if<label::Disjunction>(&le.node)) {
      for (const LabelExpr& op : d->operands) {
        const auto* name = std::get_if<label::Label>(&op.node);
        if (name == nullptr) refuse(le.span(), kEdgeDisjunction);
        out.types.push_back(name->name);
      }
    } else {
      refuse(le.span(), kEdgeLabels);
    }
  }
  if (edge.properties) {
    out.properties = ast::Expr{ast::MapLiteral{lower_property_entries(*edge.properties)}};
  }
  out.variable = edge.variable;
  switch (edge.direction) {
    case EdgeDirection::Outgoing: out.direction = ast::PatternDirection::Outgoing; break;
    case EdgeDirection::Incoming: out.direction = ast::PatternDirection::Incoming; break;
    case EdgeDirection::Undirected: out.direction = ast::PatternDirection::Both; break;
  }
  if (edge.quantifier) out.range = ast::HopRange{edge.quantifier->min, edge.quantifier->max};
  return out;
}

ast::PatternPart lower_path_pattern(const PathPattern& pattern) {
  ast::PatternPart part;
  part.element.node = lower_node_pattern(pattern.start);
  for (const PathElement& el : pattern.chain) {
    if (const auto* step = std::get_if<path_element::Step>(&el.node)) {
      ast::RelPattern rel = lower_edge_pattern(step->edge);
      ast::NodePattern node = lower_node_pattern(step->node);
      part.element.chain.push_back(ast::PatternChain{std::move(rel), std::move(node)});
      continue;
    }
    const auto& group = std::get<path_element::Group>(el.node);
    if (group.sub->inner_where) refuse(group.span, kInnerWhere);
    if (group.sub->chain.size() == 1) {
      lower_single_step_group(group, part.element);
    } else {
      lower_multi_step_group(group, part.element, part);
    }
  }
  part.variable = pattern.variable;
  return part;
}

}  // namespace lumivale::gql::lower
