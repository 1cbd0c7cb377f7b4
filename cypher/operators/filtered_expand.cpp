// Tests on expansion candidates.
#include "cypher/operators/filtered_expand.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/interner.h"
#include "cypher/bytecode/string_matchers.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"

namespace lumivale::cypher::operators {

// A leading conjunct answered from the candidate. Each gives the value the conjunct would have:
// true, false or null (unknown).
struct ExpandCandidateTests::Test {
  enum class Kind { Label, InStrings, NotInStrings } kind = Kind::Label;
  std::string label;
  std::optional<std::uint32_t> label_id;
  std::string key;
  std::unordered_set<std::string> values;
  bool empty_list = false;
  std::optional<std::vector<std::uint64_t>> bitset;  // usable when it has words

  bool in_bitset(std::uint64_t id) const {
    const std::uint64_t word = id / 64;
    return bitset && word < bitset->size() && ((*bitset)[word] >> (id % 64) & 1) != 0;
  }
};

namespace {

enum class Truth { False, True, Unknown };

// The string `v.k IN [...]` compares: none for null or a missing value; a text that reads back
// as another kind (a stored temporal) is no string.
std::optional<std::optional<std::string>> stored_text(const core::GraphAccess& graph,
                                                      std::uint64_t edge, const std::string& key) {
  std::optional<core::PropertyValue> value;
  try {
    value = graph.edge_property(edge, key);
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  if (!value || value->is_null()) return std::nullopt;
  if (value->kind() != core::PropertyKind::String) return std::optional<std::string>{};
  const std::string& text = value->as_string();
  if (text.rfind("__cypher_", 0) == 0) {
    CypherValue read = property_to_value(*value);
    if (!read.is(ValueKind::String)) return std::optional<std::string>{};
    return std::optional<std::string>{read.as_string()};
  }
  return std::optional<std::string>{text};
}

// x IN set, as Cypher answers it for the relationship's value x.
Truth in_set(const core::GraphAccess& graph, std::uint64_t edge, const std::string& key,
             const std::unordered_set<std::string>& values) {
  const auto text = stored_text(graph, edge, key);
  if (!text) return Truth::Unknown;
  if (!*text) return Truth::False;
  return values.contains(**text) ? Truth::True : Truth::False;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> build_relationship_bitset(
    const core::GraphAccess& graph, std::span<const std::string> types, std::string_view key,
    std::span<const std::string> values) {
  if (types.empty() || values.empty()) return std::vector<std::uint64_t>{};
  const std::uint64_t bound = graph.next_edge_id();
  std::vector<std::uint64_t> words((bound + 63) / 64, 0);
  for (const std::string& type : types) {
    for (const std::string& value : values) {
      const auto ids = graph.edge_index_seek(type, key, core::IndexKey(value));
      if (!ids) return std::nullopt;
      for (std::uint64_t id : *ids) {
        if (id / 64 < words.size()) words[id / 64] |= std::uint64_t{1} << (id % 64);
      }
    }
  }
  return words;
}

ExpandCandidateTests::ExpandCandidateTests(const ast::Expr& predicate, std::string_view rel,
                                           std::string_view to, std::span<const std::string> types)
    : types_(types), rel_(rel), to_(to), conjuncts_(bytecode::flatten_and(predicate)) {}

ExpandCandidateTests::~ExpandCandidateTests() = default;

void ExpandCandidateTests::prepare(const core::GraphAccess& graph) {
  prepared_ = true;
  std::size_t i = 0;
  // Only a leading run is answered early: AND stops at the first false conjunct, so deciding the
  // leading ones first drops exactly the rows (and skips exactly the errors) the Filter would.
  for (; i < conjuncts_.size(); ++i) {
    const ast::Expr& c = *conjuncts_[i];
    Test test;
    if (const auto* call = c.as<ast::FunctionCall>();
        call != nullptr && call->name == "__has_label" && call->args.size() == 2) {
      const auto* v = call->args[0].as<ast::Variable>();
      const auto* lit = call->args[1].as<ast::Literal>();
      if (v == nullptr || v->name != to_ || lit == nullptr ||
          lit->kind() != ast::Literal::Kind::String) {
        break;
      }
      test.kind = Test::Kind::Label;
      test.label = std::get<std::string>(lit->value);
    } else {
      std::optional<bytecode::StringPredicateMatch> m;
      if ((m = bytecode::match_negated_in_string_list(c))) {
        test.kind = Test::Kind::NotInStrings;
      } else if ((m = bytecode::match_string_in_list(c)) ||
                 (m = bytecode::match_string_equality_disjunction(c))) {
        test.kind = Test::Kind::InStrings;
      }
      if (!m || m->variable != rel_) break;
      test.key = std::string(m->key);
      test.empty_list = m->values.empty();
      test.values.insert(m->values.begin(), m->values.end());
      test.bitset = build_relationship_bitset(graph, types_, test.key, m->values);
    }
    tests_.push_back(std::move(test));
  }
  rest_.assign(conjuncts_.begin() + static_cast<std::ptrdiff_t>(i), conjuncts_.end());
}

bool ExpandCandidateTests::admits(const core::GraphAccess& graph,
                                  const core::AdjacentEdge& candidate, bool& unknown) {
  if (!prepared_) prepare(graph);
  unknown = false;
  for (std::size_t i = 0; i < tests_.size(); ++i) {
    Test& t = tests_[i];
    // Whether a later conjunct still has to run when this one is null (it may raise an error).
    const bool more = i + 1 < tests_.size() || !rest_.empty();
    Truth truth = Truth::True;
    switch (t.kind) {
      case Test::Kind::Label: {
        // A label created by the statement itself is looked up again.
        if (!t.label_id) t.label_id = graph.interner().lookup(t.label);
        bool has = false;
        try {
          has = t.label_id && graph.has_label(candidate.neighbor_id, *t.label_id);
        } catch (const core::GraphError& e) {
          throw CypherError(e);
        }
        truth = has ? Truth::True : Truth::False;
        break;
      }
      case Test::Kind::NotInStrings: {
        if (t.empty_list) break;  // NOT x IN [] holds for every x
        if (t.in_bitset(candidate.edge_id)) {
          truth = Truth::False;
          break;
        }
        const Truth in = in_set(graph, candidate.edge_id, t.key, t.values);
        truth = in == Truth::Unknown ? Truth::Unknown
                : in == Truth::True  ? Truth::False
                                     : Truth::True;
        break;
      }
      case Test::Kind::InStrings: {
        if (t.empty_list) {
          truth = Truth::False;  // x IN [] is false for every x, null included
          break;
        }
        if (t.in_bitset(candidate.edge_id)) break;
        // Outside the indexed set: false or null, which only matters when more is to run.
        const bool covered =
            t.bitset && !t.bitset->empty() && candidate.edge_id / 64 < t.bitset->size();
        truth = covered && !more ? Truth::False : in_set(graph, candidate.edge_id, t.key, t.values);
        break;
      }
    }
    if (truth == Truth::False) return false;
    if (truth == Truth::Unknown) unknown = true;
  }
  return true;
}

bool ExpandCandidateTests::keeps(const frame::Row& row, const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout, bool unknown) {
  for (const ast::Expr* c : rest_) {
    const CypherValue v = eval::eval_expr(*c, row, graph, layout);
    if (v.is(ValueKind::Bool) && !v.as_bool()) return false;
    // Null leaves the conjunction unknown; later conjuncts still run, as AND evaluates them.
    if (v.is_null()) unknown = true;
  }
  return !unknown;
}

}  // namespace lumivale::cypher::operators
