// Plan rendering: fields follow the same rules as the query tree's debug rendering (texts quoted,
// Some(...)/None, lists in brackets, pairs in parentheses, expressions as their renderings).
#include "cypher/planner/plan_render.h"

#include <string_view>
#include <type_traits>

#include "cypher/ast/render.h"
#include "cypher/debug_text.h"

namespace lumivale::cypher::planner {
namespace {

class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}

  template <typename T>
  void operator()(const char* name, const T& value) {
    if constexpr (!std::is_same_v<T, PlanBox>) {
      out_ += first_ ? " { " : ", ";
      first_ = false;
      out_ += name;
      out_ += ": ";
      write(value);
    }
  }
  void finish() {
    if (!first_) out_ += " }";
  }

 private:
  void write(const std::string& s) { append_debug_string(out_, s); }
  void write(bool b) { out_ += b ? "true" : "false"; }
  void write(std::uint64_t n) { out_ += std::to_string(n); }
  void write(std::uint32_t n) { out_ += std::to_string(n); }
  void write(char32_t c) { append_debug_char(out_, c); }
  void write(const ast::Expr& e) { ast::render_debug(e, out_); }
  void write(const ast::ProjectionItem& i) { ast::render_debug(i, out_); }
  void write(const ast::SortItem& i) { ast::render_debug(i, out_); }
  void write(const ast::SetItem& i) { ast::render_debug(i, out_); }
  void write(const ast::RemoveItem& i) { ast::render_debug(i, out_); }
  void write(const ast::PatternPart& p) { ast::render_debug(p, out_); }
  void write(const frame::Row& r) { out_ += "Row(" + std::to_string(r.size()) + " slots)"; }
  void write(const HopRange& r) {
    out_ += '(';
    write(r.min);
    out_ += ", ";
    write(r.max);
    if (r.walked_backwards) out_ += ", walked backwards";
    if (r.list_unread) out_ += ", list unread";
    out_ += ')';
  }
  void write(Direction d) {
    static constexpr std::string_view kNames[] = {"Outgoing", "Incoming", "Both"};
    out_ += kNames[static_cast<int>(d)];
  }
  void write(ComparisonOperator op) {
    static constexpr std::string_view kNames[] = {"Eq", "Neq", "Lt", "Lte", "Gt", "Gte"};
    out_ += kNames[static_cast<int>(op)];
  }
  void write(TextPredicate p) {
    static constexpr std::string_view kNames[] = {"Equals", "StartsWith", "EndsWith", "Contains"};
    out_ += kNames[static_cast<int>(p)];
  }
  void write(OnErrorMode m) {
    static constexpr std::string_view kNames[] = {"Continue", "Break", "Fail"};
    out_ += kNames[static_cast<int>(m)];
  }
  void write(const PointQuery& q) {
    static constexpr std::string_view kNames[] = {"distance", "withinBBox", "knn"};
    out_ += "PointQuery { kind: ";
    append_debug_string(out_, kNames[static_cast<int>(q.kind)]);
    out_ += ", first: ";
    write(q.first);
    out_ += ", second: ";
    write(q.second);
    out_ += " }";
  }
  template <typename T>
  void write(const std::optional<T>& v) {
    if (!v) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    write(*v);
    out_ += ')';
  }
  template <typename T>
  void write(const std::vector<T>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += ", ";
      write(list[i]);
    }
    out_ += ']';
  }
  template <typename A, typename B>
  void write(const std::pair<A, B>& p) {
    out_ += '(';
    write(p.first);
    out_ += ", ";
    write(p.second);
    out_ += ')';
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string render_plan_node(const LogicalPlan& plan) {
  std::string out(plan_variant_name(plan));
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        FieldWriter writer(out);
        T::fields(writer, n);
        writer.finish();
      },
      plan.node);
  return out;
}

std::string render_plan_tree(const LogicalPlan& plan) {
  std::string out;
  std::vector<std::pair<const LogicalPlan*, std::size_t>> work{{&plan, 0}};
  while (!work.empty()) {
    auto [node, indent] = work.back();
    work.pop_back();
    out.append(indent * 2, ' ');
    out += render_plan_node(*node);
    out += '\n';
    const PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = count - 1; i >= 0; --i) {
      if (*slots[i]) work.emplace_back(slots[i]->get(), indent + 1);
    }
  }
  return out;
}

}  // namespace lumivale::cypher::planner
