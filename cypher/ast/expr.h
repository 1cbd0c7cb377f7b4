// Expression nodes of the query tree: literals, operators, calls, comprehensions and the
// subquery forms. Together with pattern.h and query.h this is one family of mutually recursive
// types; the subquery payloads are complete only where query.h is included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lumivale::cypher::ast {

struct Expr;
struct MatchClause;
struct SingleQuery;

// A heap child owned by its parent. For "optional boxed" fields a null box means absent.
using ExprBox = std::unique_ptr<Expr>;

// Subquery payloads are boxed with an out-of-line deleter so that expressions can be moved and
// destroyed where the clause types are still incomplete. Build them with box(...) (query.h).
template <typename T>
struct NodeDelete {
  void operator()(T* node) const noexcept;
};
template <>
void NodeDelete<MatchClause>::operator()(MatchClause* node) const noexcept;
template <>
void NodeDelete<SingleQuery>::operator()(SingleQuery* node) const noexcept;

// A deep copy of a payload, for a box that must change a payload it shares.
template <typename T>
T* copy_payload(const T& node);
template <>
MatchClause* copy_payload(const MatchClause& node);
template <>
SingleQuery* copy_payload(const SingleQuery& node);

// A subquery payload. Copies of a tree share the payloads of their subquery expressions (copying
// a subquery costs the same at every nesting depth, so a deep statement is not copied once per
// level); the first change through a box whose payload is shared gives that box a deep copy of
// its own, so no owner ever sees another's change. Read through a const box: a non-const access
// to a shared payload copies it.
template <typename T>
class Box {
 public:
  Box() = default;
  Box(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): absent, like a null pointer
  explicit Box(T* node) : node_(node, NodeDelete<T>{}) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() = default;

  // Keeps the payload alive, and so its address its own, without access to it. While held, a
  // change through any box copies the payload first.
  std::shared_ptr<const void> keep_alive() const { return node_; }

  // Another owner of the same payload.
  Box share() const {
    Box out;
    out.node_ = node_;
    return out;
  }

  const T* get() const { return node_.get(); }
  const T& operator*() const { return *node_; }
  const T* operator->() const { return node_.get(); }
  T* get() {
    own();
    return node_.get();
  }
  T& operator*() {
    own();
    return *node_;
  }
  T* operator->() {
    own();
    return node_.get();
  }
  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(const Box& b, std::nullptr_t) { return b.node_ == nullptr; }

 private:
  void own() {
    if (node_ != nullptr && node_.use_count() > 1) {
      node_ = std::shared_ptr<T>(copy_payload(*node_), NodeDelete<T>{});
    }
  }
  std::shared_ptr<T> node_;
};

// Member order is part of the contract: consumers treat every member at or after And as a
// logical connective.
enum class BinaryOperator : std::uint8_t { Add, Sub, Mul, Div, Mod, Pow, Concat, And, Or, Xor };
enum class UnaryOperator : std::uint8_t { Not, Neg };
enum class ComparisonOperator : std::uint8_t { Eq, Neq, Lt, Lte, Gt, Gte };
enum class StringOperator : std::uint8_t { StartsWith, EndsWith, Contains, Regex };
enum class QuantifierKind : std::uint8_t { All, Any, None, Single };

// A word the evaluator keeps in a tree node: where it found a variable's slot, a key's or a
// label's interned id, tagged with the owner of that answer (a layout, an interner) so a reader
// checks the tag before trusting it. One atomic word, read and written without ordering: a lost
// or overwritten store only costs the next evaluation a lookup. Copies start empty, since the
// copy may be evaluated against other owners.
struct EvalHint {
  EvalHint() = default;
  EvalHint(const EvalHint&) noexcept {}
  EvalHint& operator=(const EvalHint&) noexcept {
    word_.store(0, std::memory_order_relaxed);
    return *this;
  }
  std::uint64_t load() const { return word_.load(std::memory_order_relaxed); }
  void store(std::uint64_t word) const { word_.store(word, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint64_t> word_{0};
};

// A constant written in the query. Alternatives in order: Null, Bool, Integer, Float, String.
struct Literal {
  enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String };
  std::variant<std::monostate, bool, std::int64_t, double, std::string> value;

  static Literal null() { return Literal{}; }
  static Literal boolean(bool b) { return Literal{b}; }
  static Literal integer(std::int64_t i) { return Literal{i}; }
  static Literal floating(double d) { return Literal{d}; }
  static Literal string(std::string s) { return Literal{std::move(s)}; }
  Kind kind() const { return static_cast<Kind>(value.index()); }
};

struct Variable {
  Variable() = default;
  explicit Variable(std::string variable_name) : name(std::move(variable_name)) {}
  std::string name;
  EvalHint slot_hint;
};

// $name; the name excludes the dollar sign ($1 has the name "1").
struct Parameter {
  Parameter() = default;
  Parameter(std::string parameter_name) : name(std::move(parameter_name)) {}  // NOLINT
  std::string name;
  // Where the running statement keeps the value (see eval::find_query_parameter).
  EvalHint value_hint;
};

struct Property {
  Property() = default;
  Property(ExprBox property_object, std::string property_key)
      : object(std::move(property_object)), key(std::move(property_key)) {}
  ExprBox object;
  std::string key;
  EvalHint key_hint;
};

struct BinaryOp {
  ExprBox left;
  BinaryOperator op;
  ExprBox right;
};

// A run of binary operators written one after another, as in a + b - c + ... or a OR b OR ...:
// the first operand and the (operator, operand) links in source order. It means exactly what the
// left-nested BinaryOp tree (((first op1 x1) op2 x2) ...) means, and every consumer treats it
// so; it is kept flat so that no walk recurses once per operator of a long chain. The parser
// builds it only for runs longer than kBinaryChainAfter operators; shorter runs stay BinaryOp
// trees, so rewrite rules that look for a BinaryOp see every statement of usual size as before.
// Never fewer than two links.
struct BinaryChain {
  ExprBox first;
  std::vector<std::pair<BinaryOperator, Expr>> rest;
};

// Runs of at most this many operators are built as BinaryOp trees, longer ones as a BinaryChain.
// The rewrite rules split and place the conjuncts of an AND tree one by one; a run this short
// keeps that, a longer one is placed as one predicate.
inline constexpr std::size_t kBinaryChainAfter = 256;

struct UnaryOp {
  UnaryOperator op;
  ExprBox operand;
};

// a < b <= c is one node: the first operand and the (operator, operand) links in source order.
// The chain is never empty.
struct Comparison {
  ExprBox first;
  std::vector<std::pair<ComparisonOperator, Expr>> chain;
};

// `name` is lower case, namespaces joined by dots; count(*) has no arguments.
struct FunctionCall {
  FunctionCall() = default;
  // Defined below Expr: the argument list's clean-up needs the complete type.
  FunctionCall(std::string function_name, bool is_distinct, std::vector<Expr> arguments);
  std::string name;
  bool distinct = false;
  std::vector<Expr> args;
  // The interned id of a constant name argument (the label of the internal label test).
  EvalHint name_hint;
};

struct ListLiteral {
  std::vector<Expr> elements;
};

struct MapLiteral {
  std::vector<std::pair<std::string, Expr>> entries;
};

// Simple CASE when `operand` is set, searched CASE otherwise. Absent parts are null boxes,
// never Null literals.
struct Case {
  ExprBox operand;
  std::vector<std::pair<Expr, Expr>> whens;
  ExprBox else_expr;
};

struct In {
  ExprBox element;
  ExprBox list;
};

struct IsNull {
  ExprBox operand;
};

struct IsNotNull {
  ExprBox operand;
};

struct IsTyped {
  ExprBox expr;
  std::string type_name;
  bool negated = false;
  bool not_null = false;
};

struct StringOp {
  ExprBox left;
  StringOperator op;
  ExprBox right;
};

struct ListIndex {
  ExprBox subject;
  ExprBox index;
};

// Either bound may be absent (null box).
struct ListSlice {
  ExprBox subject;
  ExprBox from;
  ExprBox to;
};

struct ListComprehension {
  std::string variable;
  ExprBox list_expr;
  ExprBox filter;    // optional
  ExprBox map_expr;  // optional
};

// The variables in scope where a subquery expression stands, as the semantic checks found them
// (sorted); null when no check saw the expression. A body tells by it an outer variable holding
// null (it matches nothing) from a name of its own that a row happens to hold empty.
using OuterScope = std::shared_ptr<const std::vector<std::string>>;

// EXISTS whose body reduces to one MATCH with its WHERE.
struct ExistentialSubquery {
  Box<MatchClause> match;
  mutable OuterScope outer_scope = nullptr;
};

// EXISTS whose body is kept as a whole single query.
struct FullExistentialSubquery {
  Box<SingleQuery> query;
  mutable OuterScope outer_scope = nullptr;
};

// A bare pattern used as a predicate: one part, no path variable, no WHERE, hints or SEARCH.
struct PatternPredicate {
  Box<MatchClause> match;
  mutable OuterScope outer_scope = nullptr;
};

struct CountSubquery {
  Box<MatchClause> match;
  mutable OuterScope outer_scope = nullptr;
};

struct CollectSubquery {
  Box<SingleQuery> query;
  mutable OuterScope outer_scope = nullptr;
};

// all/any/none/single(variable IN list_expr WHERE predicate).
struct QuantifierExpr {
  QuantifierKind kind;
  std::string variable;
  ExprBox list_expr;
  ExprBox predicate;
};

// [p = pattern WHERE ... | projection]; the pattern and its WHERE live in `match_clause`, the
// path variable here.
struct PatternComprehension {
  std::optional<std::string> variable;
  Box<MatchClause> match_clause;
  ExprBox projection;
  mutable OuterScope outer_scope = nullptr;
};

struct Reduce {
  std::string accumulator;
  ExprBox initial;
  std::string variable;
  ExprBox list_expr;
  ExprBox update_expr;
};

// v{.a, .*, k: expr, b}: a bare key b is stored as the entry (b, Variable b).
struct MapProjection {
  ExprBox expr;
  std::vector<std::string> properties;
  bool all_properties = false;
  std::vector<std::pair<std::string, Expr>> literal_entries;
};

// Whether T is one of the alternatives of the variant that V points to.
template <typename T, typename... Ts>
constexpr bool is_alternative_of(std::variant<Ts...>*) {
  return (std::is_same_v<T, Ts> || ...);
}

// The expression node. Variants in declaration order; the index is part of the contract.
struct Expr {
  enum class Kind : std::uint8_t {
    Literal,
    Variable,
    Parameter,
    Property,
    BinaryOp,
    UnaryOp,
    Comparison,
    FunctionCall,
    ListLiteral,
    MapLiteral,
    Case,
    In,
    IsNull,
    IsNotNull,
    IsTyped,
    StringOp,
    ListIndex,
    ListSlice,
    ListComprehension,
    ExistentialSubquery,
    FullExistentialSubquery,
    PatternPredicate,
    CountSubquery,
    CollectSubquery,
    QuantifierExpr,
    PatternComprehension,
    Reduce,
    MapProjection,
    BinaryChain,
  };
  using Node =
      std::variant<Literal, Variable, Parameter, Property, BinaryOp, UnaryOp, Comparison,
                   FunctionCall, ListLiteral, MapLiteral, Case, In, IsNull, IsNotNull, IsTyped,
                   StringOp, ListIndex, ListSlice, ListComprehension, ExistentialSubquery,
                   FullExistentialSubquery, PatternPredicate, CountSubquery, CollectSubquery,
                   QuantifierExpr, PatternComprehension, Reduce, MapProjection, BinaryChain>;

  Node node;

  template <typename T>
  static constexpr bool is_alternative = is_alternative_of<T>(static_cast<Node*>(nullptr));

  // Builds an expression from one of its variants: Expr e = Variable{"n"};
  // Only the alternatives themselves convert: asking whether Node is constructible from any T
  // would make some compilers instantiate the deleted copy of the vectors of expressions.
  template <typename T, typename = std::enable_if_t<is_alternative<std::remove_cvref_t<T>>>>
  Expr(T&& variant) : node(std::forward<T>(variant)) {}  // NOLINT(google-explicit-constructor)

  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr() = default;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  // An independent deep copy: nothing below it is shared with this tree.
  Expr clone() const;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

// Moves an expression into a new heap box.
inline ExprBox box(Expr e) { return std::make_unique<Expr>(std::move(e)); }

inline FunctionCall::FunctionCall(std::string function_name, bool is_distinct,
                                  std::vector<Expr> arguments)
    : name(std::move(function_name)), distinct(is_distinct), args(std::move(arguments)) {}

}  // namespace lumivale::cypher::ast
