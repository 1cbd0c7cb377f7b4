// Debug rendering of the query tree: struct nodes as Name { field: value, ... }, tuple variants
// as Name(value, ...), unit variants by name, fields in declaration order.
#include "cypher/ast/render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "cypher/debug_text.h"

namespace lumivale::cypher::ast {
namespace {

std::string_view op_name(BinaryOperator op) {
  static constexpr std::string_view kNames[] = {"Add", "Sub",    "Mul", "Div", "Mod",
                                                "Pow", "Concat", "And", "Or",  "Xor"};
  return kNames[static_cast<int>(op)];
}
std::string_view op_name(UnaryOperator op) { return op == UnaryOperator::Not ? "Not" : "Neg"; }
std::string_view op_name(ComparisonOperator op) {
  static constexpr std::string_view kNames[] = {"Eq", "Neq", "Lt", "Lte", "Gt", "Gte"};
  return kNames[static_cast<int>(op)];
}
std::string_view op_name(StringOperator op) {
  static constexpr std::string_view kNames[] = {"StartsWith", "EndsWith", "Contains", "Regex"};
  return kNames[static_cast<int>(op)];
}
std::string_view op_name(QuantifierKind k) {
  static constexpr std::string_view kNames[] = {"All", "Any", "None", "Single"};
  return kNames[static_cast<int>(k)];
}
std::string_view op_name(PatternDirection d) {
  static constexpr std::string_view kNames[] = {"Outgoing", "Incoming", "Both"};
  return kNames[static_cast<int>(d)];
}
std::string_view op_name(PathMode m) {
  static constexpr std::string_view kNames[] = {"Trail", "Walk", "Acyclic"};
  return kNames[static_cast<int>(m)];
}
std::string_view op_name(OnErrorAction a) {
  static constexpr std::string_view kNames[] = {"Continue", "Break", "Fail"};
  return kNames[static_cast<int>(a)];
}
std::string_view op_name(ShowKind k) {
  static constexpr std::string_view kNames[] = {"Indexes",    "Constraints",  "Functions",
                                                "Procedures", "Transactions", "Settings"};
  return kNames[static_cast<int>(k)];
}
std::string_view op_name(StatementMode m) {
  static constexpr std::string_view kNames[] = {"Run", "Explain", "Profile"};
  return kNames[static_cast<int>(m)];
}

// Appends the rendering of every kind of field value; one instance per rendering call.
class Renderer {
 public:
  // Appends to `out`; the text is complete once the Renderer is destroyed.
  explicit Renderer(std::string& out) : out_(out), len_(out.size()) {}
  ~Renderer() { out_.resize(len_); }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The many small pieces are copied into slack kept beyond the text (cut off at the end): far
  // cheaper than one std::string::append call per piece.
  [[gnu::always_inline]] void raw(std::string_view s) {
    if (out_.size() - len_ < s.size()) [[unlikely]]
      grow(s.size());
    std::memcpy(out_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }
  void open(std::string_view name, std::string_view first_field) {
    raw(name);
    raw(" { ");
    raw(first_field);
    raw(": ");
  }
  void field(std::string_view name) {
    raw(", ");
    raw(name);
    raw(": ");
  }
  void close() { raw(" }"); }
  void sep() { raw(", "); }

  void text(std::string_view s) {
    // Plain printable ASCII needs no escape; anything else takes the shared quoting rules.
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
        return external([s](std::string& out) { append_debug_string(out, s); });
      }
    }
    raw("\"");
    raw(s);
    raw("\"");
  }
  void flag(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  template <typename Int>
  void number(Int v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  }
  void floating(double d) {
    external([d](std::string& out) { append_debug_float(out, d); });
  }
  void character(char32_t c) {
    external([c](std::string& out) { append_debug_char(out, c); });
  }

  // None, or Some(...) around what `each` renders of the held value.
  template <typename Optional, typename Fn>
  void opt(const Optional& value, Fn&& each) {
    if (!value) return raw("None");
    raw("Some(");
    each(*value);
    raw(")");
  }
  void opt_text(const std::optional<std::string>& s) {
    opt(s, [this](const std::string& v) { text(v); });
  }
  template <typename Int>
  void opt_number(const std::optional<Int>& v) {
    opt(v, [this](Int n) { number(n); });
  }
  void opt_expr(const Expr* e) {
    opt(e, [this](const Expr& v) { expr(v); });
  }
  void opt_expr(const std::optional<Expr>& e) { opt_expr(e ? &*e : nullptr); }
  void opt_expr(const ExprBox& e) { opt_expr(e.get()); }

  template <typename T, typename Fn>
  void list(const std::vector<T>& items, Fn&& each) {
    raw("[");
    bool first = true;
    for (const T& item : items) {
      if (!first) sep();
      first = false;
      each(item);
    }
    raw("]");
  }
  void texts(const std::vector<std::string>& items) {
    list(items, [&](const std::string& s) { text(s); });
  }
  void exprs(const std::vector<Expr>& items) {
    list(items, [&](const Expr& e) { expr(e); });
  }
  void keyed_exprs(const std::vector<std::pair<std::string, Expr>>& items) {
    list(items, [&](const auto& kv) { tuple_of("", kv.first, kv.second); });
  }

  // Name(part, part, ...), or (part, part, ...) for an unnamed pair; each part rendered by the
  // put() of its type.
  template <typename... Parts>
  void tuple_of(std::string_view name, const Parts&... parts) {
    raw(name);
    raw("(");
    bool first = true;
    ((first ? void(first = false) : sep(), put(parts)), ...);
    raw(")");
  }
  // A field of a struct node: its name and a reference to its value.
  template <typename T>
  struct Named {
    std::string_view name;
    const T& value;
  };
  template <typename T>
  static Named<T> named(std::string_view name, const T& value) {
    return {name, value};
  }
  // Name { field: value, ... }, each value rendered by the put() of its type.
  template <typename... Ts>
  void struct_of(std::string_view name, const Named<Ts>&... fields) {
    raw(name);
    raw(" {");
    bool first = true;
    ((raw(first ? std::string_view(" ") : std::string_view(", ")), first = false, raw(fields.name),
      raw(": "), put(fields.value)),
     ...);
    raw(" }");
  }
  // An operator or enumerator name, written as it stands.
  struct Word {
    std::string_view name;
  };
  void put(Word w) { raw(w.name); }
  void put(const std::string& s) { text(s); }
  void put(const std::optional<std::string>& s) { opt_text(s); }
  template <typename Bool>
  requires std::is_same_v<Bool, bool>
  void put(const Bool& b) { flag(b); }
  void put(const Expr& e) { expr(e); }
  void put(const ExprBox& e) { opt_expr(e); }
  void put(const std::optional<Expr>& e) { opt_expr(e); }
  template <typename Int>
  requires std::is_integral_v<Int>
  void put(const std::optional<Int>& v) { opt_number(v); }
  void put(const std::vector<std::string>& items) { texts(items); }
  void put(const std::vector<Expr>& items) { exprs(items); }
  void put(const std::vector<std::pair<std::string, Expr>>& items) { keyed_exprs(items); }
  void put(const MatchClause& m) { match(m); }
  void put(const SingleQuery& q) { single_query(q); }
  void put(const RegularQuery& q) { regular_query(q); }
  void put(const PropertyAccess& p) { property_access(p); }
  void put(const NodePattern& n) { node_pattern(n); }
  void put(const RelPattern& r) { rel_pattern(r); }
  void put(const Pattern& p) { pattern(p); }

  // ---- Expressions ----

  void literal(const Literal& l) {
    switch (l.kind()) {
      case Literal::Kind::Null:
        return raw("Null");
      case Literal::Kind::Bool:
        raw("Bool(");
        flag(std::get<bool>(l.value));
        break;
      case Literal::Kind::Integer:
        raw("Integer(");
        number(std::get<std::int64_t>(l.value));
        break;
      case Literal::Kind::Float:
        raw("Float(");
        floating(std::get<double>(l.value));
        break;
      case Literal::Kind::String:
        raw("String(");
        text(std::get<std::string>(l.value));
        break;
    }
    raw(")");
  }

  void expr(const Expr& e) {
    if (nested_ != nullptr && e.kind() != Expr::Kind::PatternComprehension &&
        is_subquery_kind(e.kind())) {
      raw("Subquery#");
      number((*nested_)(e));
      return;
    }
    std::visit([this](const auto& node) { node_of(node); }, e.node);
  }
  // From here on, every subquery body nested in what is rendered is written as the number
  // `nested` gives it (a comprehension's pattern; its projection is written out).
  void number_nested_bodies(const NestedBodyNumber& nested) { nested_ = &nested; }

  void node_of(const Literal& l) {
    raw("Literal(");
    literal(l);
    raw(")");
  }
  void node_of(const Variable& v) { tuple_of("Variable", v.name); }
  void node_of(const Parameter& p) { tuple_of("Parameter", p.name); }
  void node_of(const Property& p) { tuple_of("Property", *p.object, p.key); }
  void node_of(const BinaryOp& b) { tuple_of("BinaryOp", *b.left, Word{op_name(b.op)}, *b.right); }
  // Written as the BinaryOp tree it stands for, so that both forms of one expression render
  // alike; a loop, however long the chain.
  void node_of(const BinaryChain& c) {
    for (std::size_t i = 0; i < c.rest.size(); ++i) raw("BinaryOp(");
    expr(*c.first);
    for (const auto& [op, operand] : c.rest) {
      sep();
      raw(op_name(op));
      sep();
      expr(operand);
      raw(")");
    }
  }
  void node_of(const UnaryOp& u) { tuple_of("UnaryOp", Word{op_name(u.op)}, *u.operand); }
  void node_of(const Comparison& c) {
    raw("Comparison(");
    expr(*c.first);
    sep();
    list(c.chain, [&](const auto& link) { tuple_of("", Word{op_name(link.first)}, link.second); });
    raw(")");
  }
  void node_of(const FunctionCall& f) {
    struct_of("FunctionCall", named("name", f.name), named("distinct", f.distinct),
              named("args", f.args));
  }
  void node_of(const ListLiteral& l) { tuple_of("ListLiteral", l.elements); }
  void node_of(const MapLiteral& m) { tuple_of("MapLiteral", m.entries); }
  void node_of(const Case& c) {
    open("Case", "operand");
    opt_expr(c.operand);
    field("whens");
    list(c.whens, [&](const auto& w) { tuple_of("", w.first, w.second); });
    field("else_expr");
    opt_expr(c.else_expr);
    close();
  }
  void node_of(const In& i) { tuple_of("In", *i.element, *i.list); }
  void node_of(const IsNull& i) { tuple_of("IsNull", *i.operand); }
  void node_of(const IsNotNull& i) { tuple_of("IsNotNull", *i.operand); }
  void node_of(const IsTyped& t) {
    struct_of("IsTyped", named("expr", *t.expr), named("type_name", t.type_name),
              named("negated", t.negated), named("not_null", t.not_null));
  }
  void node_of(const StringOp& s) { tuple_of("StringOp", *s.left, Word{op_name(s.op)}, *s.right); }
  void node_of(const ListIndex& l) { tuple_of("ListIndex", *l.subject, *l.index); }
  void node_of(const ListSlice& l) { tuple_of("ListSlice", *l.subject, l.from, l.to); }
  void node_of(const ListComprehension& l) {
    struct_of("ListComprehension", named("variable", l.variable), named("list_expr", *l.list_expr),
              named("filter", l.filter), named("map_expr", l.map_expr));
  }
  void node_of(const ExistentialSubquery& s) { tuple_of("ExistentialSubquery", *s.match); }
  void node_of(const FullExistentialSubquery& s) { tuple_of("FullExistentialSubquery", *s.query); }
  void node_of(const PatternPredicate& s) { tuple_of("PatternPredicate", *s.match); }
  void node_of(const CountSubquery& s) { tuple_of("CountSubquery", *s.match); }
  void node_of(const CollectSubquery& s) { tuple_of("CollectSubquery", *s.query); }
  void node_of(const QuantifierExpr& q) {
    struct_of("QuantifierExpr", named("kind", Word{op_name(q.kind)}), named("variable", q.variable),
              named("list_expr", *q.list_expr), named("predicate", *q.predicate));
  }
  void node_of(const PatternComprehension& p) {
    if (nested_ != nullptr) {
      raw("PatternComprehension#");
      number((*nested_)(Expr{PatternComprehension{p.variable, p.match_clause.share(), nullptr}}));
      raw(" projection: ");
      expr(*p.projection);
      return;
    }
    struct_of("PatternComprehension", named("variable", p.variable),
              named("match_clause", *p.match_clause), named("projection", *p.projection));
  }
  void node_of(const Reduce& r) {
    struct_of("Reduce", named("accumulator", r.accumulator), named("initial", *r.initial),
              named("variable", r.variable), named("list_expr", *r.list_expr),
              named("update_expr", *r.update_expr));
  }
  void node_of(const MapProjection& m) {
    struct_of("MapProjection", named("expr", *m.expr), named("properties", m.properties),
              named("all_properties", m.all_properties),
              named("literal_entries", m.literal_entries));
  }

  // ---- Patterns ----

  void node_pattern(const NodePattern& n) {
    struct_of("NodePattern", named("variable", n.variable), named("labels", n.labels),
              named("dynamic_labels", n.dynamic_labels), named("properties", n.properties),
              named("where_pred", n.where_pred));
  }

  void rel_pattern(const RelPattern& r) {
    open("RelPattern", "variable");
    opt_text(r.variable);
    field("direction");
    raw(op_name(r.direction));
    field("types");
    texts(r.types);
    field("dynamic_types");
    exprs(r.dynamic_types);
    field("range");
    opt(r.range, [&](const auto& v) { tuple_of("", v.min, v.max); });
    field("properties");
    opt_expr(r.properties);
    field("wshortest_weight");
    opt_text(r.wshortest_weight);
    field("wshortest_cost_var");
    opt_text(r.wshortest_cost_var);
    field("where_pred");
    opt_expr(r.where_pred);
    field("qpp_group");
    opt(r.qpp_group, [&](const auto& v) {
      struct_of("QppGroupInner", named("start", v.start), named("end", v.end));
    });
    close();
  }

  void element(const PatternElement& e) {
    open("PatternElement", "node");
    node_pattern(e.node);
    field("chain");
    list(e.chain, [&](const PatternChain& c) {
      struct_of("PatternChain", named("rel", c.rel), named("node", c.node));
    });
    close();
  }

  void shortest(const ShortestPathKind& s) {
    using K = ShortestPathKind::Kind;
    switch (s.kind) {
      case K::None:
        return raw("None");
      case K::Single:
        return raw("Single");
      case K::All:
        return raw("All");
      case K::WeightedSingle:
        return raw("WeightedSingle");
      case K::Counted:
        raw("Counted(");
        break;
      case K::CountedGroups:
        raw("CountedGroups(");
        break;
    }
    number(s.count);
    raw(")");
  }

  void part(const PatternPart& p) {
    open("PatternPart", "variable");
    opt_text(p.variable);
    field("element");
    element(p.element);
    field("shortest_path");
    shortest(p.shortest_path);
    field("weight_property");
    opt_text(p.weight_property);
    field("total_cost_var");
    opt_text(p.total_cost_var);
    field("path_mode");
    raw(op_name(p.path_mode));
    field("qpp_list_groups");
    list(p.qpp_list_groups, [&](const auto& g) { tuple_of("", g.first, g.second); });
    field("path_selector_limit");
    opt_number(p.path_selector_limit);
    close();
  }

  void pattern(const Pattern& p) {
    open("Pattern", "parts");
    list(p.parts, [&](const PatternPart& x) { part(x); });
    close();
  }

  // ---- Clauses ----

  void match(const MatchClause& m) {
    open("MatchClause", "pattern");
    pattern(m.pattern);
    field("where_clause");
    opt_expr(m.where_clause);
    field("hints");
    list(m.hints, [&](const MatchHint& h) {
      if (h.kind == MatchHint::Kind::Index) {
        open("Index", "variable");
        text(h.variable);
        field("label");
        text(h.label);
        field("property");
        text(h.property);
      } else {
        open("Scan", "variable");
        text(h.variable);
        field("label");
        text(h.label);
      }
      close();
    });
    field("search");
    opt(m.search, [&](const auto& s) {
      struct_of("SearchClause", named("binding", s.binding), named("index_name", s.index_name),
                named("query_vector", s.query_vector), named("index_where", s.index_where),
                named("limit", s.limit), named("score_alias", s.score_alias));
    });
    close();
  }

  void property_access(const PropertyAccess& p) {
    struct_of("PropertyAccess", named("expr_or_var", p.expr_or_var), named("key", p.key));
  }

  void label_update(const LabelUpdate& l) {
    tuple_of("Label", l.variable, l.labels, l.dynamic_labels);
  }

  void set_item(const SetItem& item) {
    switch (item.kind()) {
      case SetItem::Kind::Property: {
        const auto& p = std::get<SetProperty>(item.node);
        tuple_of("Property", p.target, p.value);
        return;
      }
      case SetItem::Kind::AllProperties: {
        const auto& p = std::get<SetAllProperties>(item.node);
        tuple_of("AllProperties", p.variable, p.map);
        return;
      }
      case SetItem::Kind::MergeProperties: {
        const auto& p = std::get<SetMergeProperties>(item.node);
        tuple_of("MergeProperties", p.variable, p.map);
        return;
      }
      case SetItem::Kind::Label:
        return label_update(std::get<LabelUpdate>(item.node));
      case SetItem::Kind::DynamicProperty: {
        const auto& d = std::get<SetDynamicProperty>(item.node);
        struct_of("DynamicProperty", named("variable", d.variable), named("key", d.key),
                  named("value", d.value));
        return;
      }
    }
  }

  void set_clause(const SetClause& s) {
    open("SetClause", "items");
    list(s.items, [&](const SetItem& i) { set_item(i); });
    close();
  }

  void opt_set_clause(const std::optional<SetClause>& s) {
    opt(s, [this](const SetClause& v) { set_clause(v); });
  }

  void clause_payload(const MatchClause& m) { match(m); }
  void clause_payload(const CreateClause& c) {
    struct_of("CreateClause", named("pattern", c.pattern));
  }
  void clause_payload(const MergeClause& m) {
    open("MergeClause", "pattern");
    pattern(m.pattern);
    field("on_create");
    opt_set_clause(m.on_create);
    field("on_match");
    opt_set_clause(m.on_match);
    close();
  }
  void clause_payload(const DeleteClause& d) {
    struct_of("DeleteClause", named("detach", d.detach), named("exprs", d.exprs));
  }
  void clause_payload(const SetClause& s) { set_clause(s); }
  void clause_payload(const RemoveClause& r) {
    open("RemoveClause", "items");
    list(r.items, [&](const RemoveItem& i) { remove_item(i); });
    close();
  }
  void remove_item(const RemoveItem& i) {
    if (const auto* p = std::get_if<PropertyAccess>(&i.node)) {
      tuple_of("Property", *p);
    } else {
      label_update(std::get<LabelUpdate>(i.node));
    }
  }
  void clause_payload(const UnwindClause& u) {
    struct_of("UnwindClause", named("expr", u.expr), named("alias", u.alias));
  }
  void clause_payload(const LoadCsvClause& l) {
    open("LoadCsvClause", "with_headers");
    flag(l.with_headers);
    field("url");
    expr(l.url);
    field("row_alias");
    text(l.row_alias);
    field("field_terminator");
    opt(l.field_terminator, [&](const auto& v) { character(v); });
    close();
  }
  void clause_payload(const CallClause& c) {
    open("CallClause", "procedure_name");
    text(c.procedure_name);
    field("args");
    opt(c.args, [&](const auto& v) { exprs(v); });
    field("yield_items");
    opt(c.yield_items, [&](const auto& v) {
      if (v.all) {
        raw("All");
      } else {
        raw("Explicit(");
        list(v.items, [&](const YieldItem& y) {
          struct_of("YieldItem", named("name", y.name), named("alias", y.alias));
        });
        raw(")");
      }
    });
    close();
  }
  void clause_payload(const CallSubqueryClause& c) {
    open("CallSubqueryClause", "imports");
    opt(c.imports, [&](const auto& v) { texts(v); });
    field("body");
    regular_query(*c.body);
    field("in_transactions");
    opt(c.in_transactions, [&](const auto& t) {
      struct_of("InTransactions", named("batch_size", t.batch_size),
                named("on_error", Word{op_name(t.on_error)}),
                named("report_status", t.report_status));
    });
    close();
  }
  void clause_payload(const ForEachClause& f) {
    open("ForEachClause", "variable");
    text(f.variable);
    field("list");
    expr(f.list);
    field("updates");
    list(f.updates, [&](const Clause& c) { clause(c); });
    close();
  }

  void clause(const Clause& c) {
    static constexpr std::string_view kNames[] = {
        "Match(",  "OptionalMatch(", "Create(",  "Merge(", "Delete(",       "Set(",
        "Remove(", "Unwind(",        "LoadCsv(", "Call(",  "CallSubquery(", "ForEach("};
    raw(kNames[c.node.index()]);
    std::visit([this](const auto& payload) { clause_payload(payload); }, c.node);
    raw(")");
  }

  void clauses(const std::vector<Clause>& list_of) {
    list(list_of, [&](const Clause& c) { clause(c); });
  }

  // ---- Projections and queries ----

  void projection_item(const ProjectionItem& i) {
    struct_of("ProjectionItem", named("expr", i.expr), named("alias", i.alias),
              named("source_text", i.source_text));
  }

  void projection_items(const ProjectionItems& items) {
    if (items.all) return raw("All");
    raw("Explicit(");
    list(items.items, [&](const ProjectionItem& i) { projection_item(i); });
    raw(")");
  }

  void sort_item(const SortItem& s) {
    struct_of("SortItem", named("expr", s.expr), named("ascending", s.ascending));
  }

  void order_by(const std::optional<std::vector<SortItem>>& o) {
    opt(o, [this](const auto& items) { list(items, [this](const SortItem& s) { sort_item(s); }); });
  }

  // The fields WITH and RETURN share, from `distinct` to `limit`.
  template <typename Projection>
  void projection_body(std::string_view name, const Projection& p) {
    open(name, "distinct");
    flag(p.distinct);
    field("items");
    projection_items(p.items);
    field("order_by");
    order_by(p.order_by);
    field("skip");
    opt_expr(p.skip);
    field("limit");
    opt_expr(p.limit);
  }

  void with_clause(const WithClause& w) {
    projection_body("WithClause", w);
    field("where_clause");
    opt_expr(w.where_clause);
    close();
  }

  void return_clause(const ReturnClause& r) {
    projection_body("ReturnClause", r);
    close();
  }

  void opt_return_clause(const std::optional<ReturnClause>& r) {
    opt(r, [this](const ReturnClause& v) { return_clause(v); });
  }

  void single_query(const SingleQuery& q) {
    open("SingleQuery", "parts");
    list(q.parts, [&](const QueryPart& p) {
      open("QueryPart", "clauses");
      clauses(p.clauses);
      field("with");
      with_clause(p.with);
      close();
    });
    field("final_part");
    open("FinalPart", "clauses");
    clauses(q.final_part.clauses);
    field("return_clause");
    opt_return_clause(q.final_part.return_clause);
    close();
    close();
  }

  void regular_query(const RegularQuery& q) {
    open("RegularQuery", "single");
    single_query(q.single);
    field("unions");
    list(q.unions,
         [&](const Union& u) { struct_of("Union", named("all", u.all), named("query", u.query)); });
    close();
  }

  // ---- Statements ----

  void statement_payload(const RegularQuery& q) { tuple_of("Query", q); }
  void statement_payload(const CreateIndex& s) {
    struct_of("CreateIndex", named("name", s.name), named("label", s.label),
              named("property", s.property), named("extra_properties", s.extra_properties),
              named("if_not_exists", s.if_not_exists));
  }
  void statement_payload(const DropIndex& s) {
    struct_of("DropIndex", named("name", s.name), named("if_exists", s.if_exists));
  }
  void statement_payload(const CreateVectorIndex& s) {
    open("CreateVectorIndex", "name");
    text(s.name);
    field("label");
    text(s.label);
    field("property");
    text(s.property);
    field("dimensions");
    opt_number(s.dimensions);
    field("similarity");
    text(s.similarity);
    field("quantization");
    opt(s.quantization, [&](const auto& v) { flag(v); });
    field("if_not_exists");
    flag(s.if_not_exists);
    close();
  }
  void statement_payload(const CreateFulltextIndex& s) {
    struct_of("CreateFulltextIndex", named("name", s.name), named("labels", s.labels),
              named("properties", s.properties), named("analyzer", s.analyzer),
              named("if_not_exists", s.if_not_exists));
  }
  template <typename LabelProperty>
  void label_property_index(std::string_view name, const LabelProperty& s) {
    open(name, "name");
    text(s.name);
    field("label");
    text(s.label);
    field("property");
    text(s.property);
    field("if_not_exists");
    flag(s.if_not_exists);
    close();
  }
  void statement_payload(const CreatePointIndex& s) { label_property_index("CreatePointIndex", s); }
  void statement_payload(const CreateTextIndex& s) { label_property_index("CreateTextIndex", s); }
  void statement_payload(const AnalyzeGraph& s) {
    struct_of("AnalyzeGraph", named("labels", s.labels));
  }
  void statement_payload(const CreateConstraint& s) {
    struct_of("CreateConstraint", named("name", s.name), named("label", s.label),
              named("property", s.property), named("extra_properties", s.extra_properties),
              named("kind", s.kind), named("is_relationship", s.is_relationship),
              named("if_not_exists", s.if_not_exists));
  }
  void statement_payload(const DropConstraint& s) {
    struct_of("DropConstraint", named("name", s.name), named("if_exists", s.if_exists));
  }
  void statement_payload(const CreateEdgeIndex& s) {
    struct_of("CreateEdgeIndex", named("name", s.name), named("rel_type", s.rel_type),
              named("extra_properties", s.extra_properties), named("property", s.property),
              named("if_not_exists", s.if_not_exists));
  }
  void statement_payload(const DropEdgeIndex& s) {
    struct_of("DropEdgeIndex", named("name", s.name));
  }
  void statement_payload(const ShowIndexes&) { raw("ShowIndexes"); }
  void statement_payload(const ShowConstraints&) { raw("ShowConstraints"); }
  void statement_payload(const ShowFunctions&) { raw("ShowFunctions"); }
  void statement_payload(const ShowProcedures&) { raw("ShowProcedures"); }
  void statement_payload(const ShowTransactions& s) {
    if (!s.terminate) {
      raw("ShowTransactions");
      return;
    }
    raw("TerminateTransactions(");
    exprs(*s.terminate);
    raw(")");
  }
  void statement_payload(const ShowSettings&) { raw("ShowSettings"); }
  void statement_payload(const ShowQuery& s) {
    open("ShowQuery", "kind");
    raw(op_name(s.kind));
    field("yield_clause");
    opt(s.yield_clause, [&](const auto& v) { with_clause(v); });
    field("where_clause");
    opt_expr(s.where_clause);
    field("return_clause");
    opt_return_clause(s.return_clause);
    field("type_filter");
    opt_expr(s.type_filter);
    close();
  }

  void statement(const Statement& s) {
    std::visit([this](const auto& payload) { statement_payload(payload); }, s.node);
  }

  void parsed(const ParsedStatement& p) {
    open("ParsedStatement", "statement");
    statement(p.statement);
    field("mode");
    raw(op_name(p.mode));
    close();
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t want = len_ + n + 256;
    if (want > out_.capacity()) out_.reserve(std::max(want, out_.capacity() * 2));
    out_.resize(want);
  }
  // Lets an appender that works on std::string write at the current end.
  template <typename Append>
  void external(Append append) {
    out_.resize(len_);
    append(out_);
    len_ = out_.size();
  }

  static bool is_subquery_kind(Expr::Kind k) {
    switch (k) {
      case Expr::Kind::ExistentialSubquery:
      case Expr::Kind::FullExistentialSubquery:
      case Expr::Kind::PatternPredicate:
      case Expr::Kind::CountSubquery:
      case Expr::Kind::CollectSubquery:
      case Expr::Kind::PatternComprehension:
        return true;
      default:
        return false;
    }
  }

  std::string& out_;
  std::size_t len_;  // the rendered text's length; out_ may hold slack beyond it
  const NestedBodyNumber* nested_ = nullptr;
};

}  // namespace

void render_debug(const Expr& e, std::string& out) { Renderer(out).expr(e); }
void render_debug(const Literal& l, std::string& out) { Renderer(out).literal(l); }
void render_debug(const Pattern& p, std::string& out) { Renderer(out).pattern(p); }
void render_debug(const PatternPart& p, std::string& out) { Renderer(out).part(p); }
void render_debug(const PatternElement& e, std::string& out) { Renderer(out).element(e); }
void render_debug(const NodePattern& n, std::string& out) { Renderer(out).node_pattern(n); }
void render_debug(const RelPattern& r, std::string& out) { Renderer(out).rel_pattern(r); }
void render_debug(const Clause& c, std::string& out) { Renderer(out).clause(c); }
void render_debug(const MatchClause& m, std::string& out) { Renderer(out).match(m); }
void render_debug(const ProjectionItem& i, std::string& out) { Renderer(out).projection_item(i); }
void render_debug(const SortItem& s, std::string& out) { Renderer(out).sort_item(s); }
void render_debug(const SetItem& s, std::string& out) { Renderer(out).set_item(s); }
void render_debug(const RemoveItem& r, std::string& out) { Renderer(out).remove_item(r); }
void render_debug(const WithClause& w, std::string& out) { Renderer(out).with_clause(w); }
void render_debug(const ReturnClause& r, std::string& out) { Renderer(out).return_clause(r); }
void render_debug(const SingleQuery& q, std::string& out) { Renderer(out).single_query(q); }
void render_debug(const RegularQuery& q, std::string& out) { Renderer(out).regular_query(q); }
void render_debug(const Statement& s, std::string& out) { Renderer(out).statement(s); }
void render_debug(const ParsedStatement& p, std::string& out) { Renderer(out).parsed(p); }

SubqueryPlanKey subquery_plan_key(std::uint8_t kind, std::string text) {
  const std::uint64_t text_hash = std::hash<std::string_view>{}(text);
  // Mix the kind in so that the same text under two kinds lands in different buckets.
  const std::uint64_t hash = text_hash ^ (0x9e3779b97f4a7c15ULL * (kind + 1ULL));
  return SubqueryPlanKey{kind, std::move(text), hash};
}

namespace {

// The key of `subquery`'s body; nested bodies written out, or numbered by `nested`.
std::optional<SubqueryPlanKey> body_key(const Expr& subquery, const NestedBodyNumber* nested) {
  std::string text;
  {
    Renderer r(text);
    if (nested != nullptr) r.number_nested_bodies(*nested);
    switch (subquery.kind()) {
      case Expr::Kind::ExistentialSubquery:
        r.match(*subquery.as<ExistentialSubquery>()->match);
        break;
      case Expr::Kind::PatternPredicate:
        r.match(*subquery.as<PatternPredicate>()->match);
        break;
      case Expr::Kind::CountSubquery:
        r.match(*subquery.as<CountSubquery>()->match);
        break;
      case Expr::Kind::FullExistentialSubquery:
        r.single_query(*subquery.as<FullExistentialSubquery>()->query);
        break;
      case Expr::Kind::CollectSubquery:
        r.single_query(*subquery.as<CollectSubquery>()->query);
        break;
      case Expr::Kind::PatternComprehension: {
        const auto& p = *subquery.as<PatternComprehension>();
        r.match(*p.match_clause);
        r.raw("|");
        r.opt_text(p.variable);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return subquery_plan_key(subquery_body_kind(subquery.kind()), std::move(text));
}

}  // namespace

std::uint8_t subquery_body_kind(Expr::Kind kind) {
  switch (kind) {
    case Expr::Kind::ExistentialSubquery:
    case Expr::Kind::PatternPredicate:
    case Expr::Kind::CountSubquery:
      return 1;
    case Expr::Kind::FullExistentialSubquery:
    case Expr::Kind::CollectSubquery:
      return 2;
    case Expr::Kind::PatternComprehension:
      return 3;
    default:
      return 0;
  }
}

std::optional<SubqueryPlanKey> subquery_plan_key(const Expr& subquery) {
  return body_key(subquery, nullptr);
}

std::optional<SubqueryPlanKey> subquery_plan_key(const Expr& subquery,
                                                 const NestedBodyNumber& nested) {
  return body_key(subquery, &nested);
}

}  // namespace lumivale::cypher::ast
