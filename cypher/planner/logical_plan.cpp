// Ownership, deep copy, the bottom-up mapper and the whole-plan walks of the logical plan. Every
// walk here keeps its own stack, so a plan as high as the planner allows never deepens the
// call stack.
#include "cypher/planner/logical_plan.h"

#include <algorithm>

#include "cypher/cypher_error.h"
#include "cypher/planner/plan_scope.h"

namespace lumivale::cypher::planner {
namespace {

template <typename T>
int child_slots(T& n, PlanBox** out) {
  int count = 0;
  if constexpr (requires { n.left; }) {
    out[count++] = &n.left;
    out[count++] = &n.right;
  } else {
    if constexpr (requires { n.input; }) out[count++] = &n.input;
    if constexpr (requires { n.body; }) out[count++] = &n.body;
    if constexpr (requires { n.inner; }) out[count++] = &n.inner;
  }
  return count;
}

// ---- Field copies (children are left empty; the caller copies them) ----

struct CopyField {
  void operator()(const char*, PlanBox&, const PlanBox&) const {}
  void operator()(const char*, ast::Expr& dst, const ast::Expr& src) const { dst = src.clone(); }
  void operator()(const char*, frame::Row& dst, const frame::Row& src) const {
    dst = frame::clone_row(src.slots());
  }
  void operator()(const char*, ast::ProjectionItem& dst, const ast::ProjectionItem& src) const {
    dst = ast::clone(src);
  }
  void operator()(const char*, ast::SortItem& dst, const ast::SortItem& src) const {
    dst = ast::clone(src);
  }
  void operator()(const char*, ast::SetItem& dst, const ast::SetItem& src) const {
    dst = ast::clone(src);
  }
  void operator()(const char*, ast::RemoveItem& dst, const ast::RemoveItem& src) const {
    dst = ast::clone(src);
  }
  void operator()(const char*, ast::PatternPart& dst, const ast::PatternPart& src) const {
    dst = ast::clone(src);
  }
  void operator()(const char*, PointQuery& dst, const PointQuery& src) const {
    dst.kind = src.kind;
    dst.first = src.first.clone();
    dst.second = src.second.clone();
  }
  template <typename T>
  void operator()(const char* name, std::optional<T>& dst, const std::optional<T>& src) const {
    if (!src) return;
    dst.emplace(copy(name, *src));
  }
  template <typename T>
  void operator()(const char* name, std::vector<T>& dst, const std::vector<T>& src) const {
    dst.reserve(src.size());
    for (const T& e : src) dst.push_back(copy(name, e));
  }
  template <typename A, typename B>
  void operator()(const char* name, std::pair<A, B>& dst, const std::pair<A, B>& src) const {
    (*this)(name, dst.first, src.first);
    (*this)(name, dst.second, src.second);
  }
  // Strings, numbers, flags, enumerations, characters and hop ranges.
  template <typename T>
  void operator()(const char*, T& dst, const T& src) const requires std::is_copy_assignable_v<T> {
    dst = src;
  }

  // Elements and optional values that have no default form are built from a copy.
  template <typename T>
  T copy(const char* name, const T& src) const {
    if constexpr (std::is_same_v<T, ast::Expr>) {
      return src.clone();
    } else if constexpr (std::is_same_v<T, ast::ProjectionItem> ||
                         std::is_same_v<T, ast::SortItem> || std::is_same_v<T, ast::SetItem> ||
                         std::is_same_v<T, ast::RemoveItem> ||
                         std::is_same_v<T, ast::PatternPart>) {
      return ast::clone(src);
    } else if constexpr (std::is_same_v<T, frame::Row>) {
      return frame::clone_row(src.slots());
    } else {
      T dst{};
      (*this)(name, dst, src);
      return dst;
    }
  }
};

// A copy of the node's own fields in a new heap node; its child slots stay empty.
PlanBox clone_shallow(const LogicalPlan& src) {
  return std::visit(
      [](const auto& n) -> PlanBox {
        using T = std::decay_t<decltype(n)>;
        auto out = std::make_unique<LogicalPlan>(T{});
        T::fields(CopyField{}, *std::get_if<T>(&out->node), n);
        return out;
      },
      src.node);
}

}  // namespace

int LogicalPlan::children(PlanBox* out[2]) {
  return std::visit([&](auto& n) { return child_slots(n, out); }, node);
}

int LogicalPlan::children(const PlanBox* out[2]) const {
  PlanBox* slots[2];
  const int count = const_cast<LogicalPlan*>(this)->children(slots);
  for (int i = 0; i < count; ++i) out[i] = slots[i];
  return count;
}

LogicalPlan& LogicalPlan::operator=(LogicalPlan&& other) noexcept {
  if (this == &other) return *this;
  PlanBox* slots[2];
  const int count = children(slots);
  bool has_children = false;
  for (int i = 0; i < count; ++i) has_children = has_children || *slots[i] != nullptr;
  if (!has_children) {
    node = std::move(other.node);
    return *this;
  }
  // `other` may live inside this subtree: keep the old tree alive until the move is done, and
  // let the iterative destructor release it.
  LogicalPlan old(std::move(*this));
  node = std::move(other.node);
  return *this;
}

LogicalPlan::~LogicalPlan() {
  PlanBox* slots[2];
  const int count = children(slots);
  if (count == 0) return;
  std::vector<PlanBox> pending;
  for (int i = 0; i < count; ++i) {
    if (*slots[i]) pending.push_back(std::move(*slots[i]));
  }
  while (!pending.empty()) {
    PlanBox next = std::move(pending.back());
    pending.pop_back();
    const int n = next->children(slots);
    for (int i = 0; i < n; ++i) {
      if (*slots[i]) pending.push_back(std::move(*slots[i]));
    }
    // `next` now has no children, so its own destructor returns at once.
  }
}

namespace {

// The slot of a body planned on its own empty row, or null for nodes without one.
const PlanBox* own_body(const LogicalPlan& plan) {
  if (const auto* p = plan.as<OptionalExpand>()) return &p->inner;
  if (const auto* p = plan.as<ForEach>()) return &p->body;
  if (const auto* p = plan.as<CallSubquery>()) return &p->body;
  if (const auto* p = plan.as<CallInTransactions>()) return &p->body;
  return nullptr;
}

// Copies `src` node by node; with `scope_only`, the bodies planned on their own are lent instead.
LogicalPlan copy_plan(const LogicalPlan& src_root, bool scope_only) {
  PlanBox root_box = clone_shallow(src_root);
  // (source, destination) pairs whose children still need copying.
  std::vector<std::pair<const LogicalPlan*, LogicalPlan*>> work;
  work.reserve(16);
  work.emplace_back(&src_root, root_box.get());
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    const PlanBox* from[2];
    PlanBox* to[2];
    const int n = src->children(from);
    dst->children(to);
    const PlanBox* body = scope_only ? own_body(*src) : nullptr;
    for (int i = 0; i < n; ++i) {
      if (!*from[i]) continue;
      if (from[i] == body) {
        to[i]->reset(const_cast<LogicalPlan*>(from[i]->get()));
        continue;
      }
      *to[i] = clone_shallow(**from[i]);
      work.emplace_back(from[i]->get(), to[i]->get());
    }
  }
  return std::move(*root_box);
}

}  // namespace

LogicalPlan LogicalPlan::clone() const { return copy_plan(*this, false); }

LogicalPlan clone_scope(const LogicalPlan& plan) { return copy_plan(plan, true); }

void release_bodies(LogicalPlan& copy) {
  std::vector<LogicalPlan*> work{&copy};
  while (!work.empty()) {
    LogicalPlan* node = work.back();
    work.pop_back();
    const PlanBox* body = own_body(*node);
    PlanBox* slots[2];
    const int n = node->children(slots);
    for (int i = 0; i < n; ++i) {
      if (slots[i] == body) {
        static_cast<void>(slots[i]->release());
      } else if (*slots[i]) {
        work.push_back(slots[i]->get());
      }
    }
  }
}

namespace detail {
namespace {
thread_local std::vector<RewriteFrame> t_spare_stack;
}  // namespace

std::vector<RewriteFrame> take_rewrite_stack() { return std::exchange(t_spare_stack, {}); }

void return_rewrite_stack(std::vector<RewriteFrame> stack) {
  stack.clear();
  if (stack.capacity() > t_spare_stack.capacity()) t_spare_stack = std::move(stack);
}
}  // namespace detail

LogicalPlan LogicalPlan::rewrite_bottom_up(LogicalPlan plan, const Pass& pass) {
  return rewrite_bottom_up_with(std::move(plan), pass);
}

std::string_view plan_variant_name(const LogicalPlan& plan) {
  static constexpr std::string_view kNames[] = {"AllNodesScan",
                                                "ScanFilterProject",
                                                "Expand(All)",
                                                "Expand(Into)",
                                                "Expand(Both)",
                                                "DistinctExpand",
                                                "Filter",
                                                "Projection",
                                                "Sort",
                                                "Limit",
                                                "Skip",
                                                "EagerAggregation",
                                                "Union",
                                                "Unwind",
                                                "ForEach",
                                                "SeededRows",
                                                "ContextSeed",
                                                "LoadCsv",
                                                "CreateNode",
                                                "CreateRelationship",
                                                "SetProperty",
                                                "Remove",
                                                "Delete",
                                                "Merge",
                                                "OptionalExpand",
                                                "CartesianProduct",
                                                "HashJoin",
                                                "BindPath",
                                                "BindVarLists",
                                                "BindQppGroups",
                                                "BindPathEndpoints",
                                                "BindEdgeEndpoints",
                                                "ProcedureCall",
                                                "EmptyRow",
                                                "NodeIndexScan",
                                                "NodeIndexLookupJoin",
                                                "NodeByIdRangeScan",
                                                "EdgeTypeScan",
                                                "NodeByIdSeek",
                                                "NodeIndexRangeScan",
                                                "VectorSearch",
                                                "NodeTextIndexScan",
                                                "NodePointIndexScan",
                                                "CreateIndex",
                                                "CreateVectorIndex",
                                                "CreateFulltextIndex",
                                                "CreatePointIndex",
                                                "CreateTextIndex",
                                                "DropIndex",
                                                "AnalyzeGraph",
                                                "CreateConstraint",
                                                "DropConstraint",
                                                "CreateEdgeIndex",
                                                "DropEdgeIndex",
                                                "ShowIndexes",
                                                "ShowConstraints",
                                                "ShowFunctions",
                                                "ShowProcedures",
                                                "ShowTransactions",
                                                "ShowSettings",
                                                "WeightedShortestPath",
                                                "ShortestPath",
                                                "CallSubquery",
                                                "CallInTransactions"};
  static_assert(std::size(kNames) == std::variant_size_v<LogicalPlan::Node>);
  if (const auto* sp = plan.as<ShortestPath>(); sp && sp->all) return "AllShortestPaths";
  return kNames[plan.node.index()];
}

PlanBox* single_input(LogicalPlan& plan) {
  PlanBox* slots[2];
  const int count = plan.children(slots);
  if (count != 1) return nullptr;
  return slots[0];
}

bool plan_has_write_operator(const LogicalPlan& plan) {
  using K = LogicalPlan::Kind;
  // Second inputs still to search; the first input of every node is followed in the loop.
  std::vector<const LogicalPlan*> pending{&plan};
  while (!pending.empty()) {
    const LogicalPlan* cur = pending.back();
    pending.pop_back();
    while (cur != nullptr) {
      switch (cur->kind()) {
        case K::CreateNode:
        case K::CreateRelationship:
        case K::SetProperty:
        case K::Remove:
        case K::Delete:
        case K::Merge:
        case K::CreateIndex:
        case K::CreateVectorIndex:
        case K::CreateFulltextIndex:
        case K::CreatePointIndex:
        case K::CreateTextIndex:
        case K::DropIndex:
        case K::AnalyzeGraph:
        case K::CreateConstraint:
        case K::DropConstraint:
        case K::CreateEdgeIndex:
        case K::DropEdgeIndex:
          return true;
        default:
          break;
      }
      const PlanBox* slots[2];
      const int count = cur->children(slots);
      if (count == 2 && *slots[1]) pending.push_back(slots[1]->get());
      cur = count >= 1 ? slots[0]->get() : nullptr;
    }
  }
  return false;
}

std::size_t plan_depth(const LogicalPlan& plan) {
  std::size_t deepest = 0;
  std::vector<std::pair<const LogicalPlan*, std::size_t>> work{{&plan, 1}};
  const auto is_create = [](const LogicalPlan& p) {
    return p.kind() == LogicalPlan::Kind::CreateNode ||
           p.kind() == LogicalPlan::Kind::CreateRelationship;
  };
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    deepest = std::max(deepest, depth);
    const PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = 0; i < count; ++i) {
      if (!*slots[i]) continue;
      const bool same_level = is_create(*node) && is_create(**slots[i]);
      work.emplace_back(slots[i]->get(), same_level ? depth : depth + 1);
    }
  }
  return deepest;
}

void check_plan_depth(const LogicalPlan& plan) {
  if (plan_depth(plan) > kMaxPlanDepth) {
    throw CypherError::semantic("query plan is too deep (more than 10000 levels)");
  }
}

}  // namespace lumivale::cypher::planner
