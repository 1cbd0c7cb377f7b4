// Tests on expansion candidates.
#include "cypher/operators/filtered_expand.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/graph/stored_text.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/bytecode/program.h"
#include "cypher/bytecode/string_matchers.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/run_tables.h"
#include "cypher/planner/pattern_predicates.h"

namespace lumivale::cypher::operators {

// A conjunct answered from the candidate. Each gives the value the conjunct would have: true,
// false or null (unknown).
struct ExpandCandidateTests::Test {
  // In the order they run on a candidate: the cheapest and most selective first.
  enum class Kind : std::uint8_t { ExcludedIds, Label, NotEqual, NotInStrings, InStrings };
  Kind kind = Kind::Label;
  std::size_t conjunct = 0;
  // Whether null and false must be told apart: a conjunct evaluated on the row follows in the
  // same Filter (it still runs after a null, and may fail).
  bool exact = false;
  std::string label;
  std::optional<std::uint32_t> label_id;
  // Recent answers of the label test, by end node: candidates of many start rows share a few end
  // nodes. An entry holds the node id plus one (0: empty) and its answer. The cache grows with
  // the end nodes asked about (a power of two, at most kMaxLabelCache entries), so a statement
  // that asks about a dozen pays for a dozen, not for the largest cache.
  static constexpr std::size_t kMinLabelCache = 16;
  static constexpr std::size_t kMaxLabelCache = 4096;
  std::vector<std::pair<std::uint64_t, bool>> label_cache;
  // Once the end nodes asked about outnumber an eighth of the node ids, the label's members as
  // one bit per node id, read from the label listing (nodes made later are asked one by one).
  // Inside a chunk of a parallel run the bits are the run's: every kLabelBitsLook answers a chunk
  // adds its count to the run's and looks for them, and builds them once the run's count is due.
  static constexpr std::uint64_t kLabelBitsLook = 256;
  std::uint64_t label_asked = 0;
  std::uint64_t label_reported = 0;    // of label_asked, those added to the run's count
  std::uint64_t label_list_after = 0;  // 0: not known yet
  std::shared_ptr<const std::vector<std::uint64_t>> label_members;
  std::string key;
  std::unordered_set<std::string> values;
  bool empty_list = false;
  std::optional<std::vector<std::uint64_t>> bitset;  // usable when it has words
  std::unordered_set<std::uint64_t> ids;             // relationships or end nodes excluded

  bool in_bitset(std::uint64_t id) const {
    const std::uint64_t word = id / 64;
    return bitset && word < bitset->size() && ((*bitset)[word] >> (id % 64) & 1) != 0;
  }
  bool covers(std::uint64_t id) const {
    return bitset && !bitset->empty() && id / 64 < bitset->size();
  }
};

// One Filter's conjuncts [begin, end); from `tail` on all are evaluated on the row, as one
// compiled program when the compiler takes it.
struct ExpandCandidateTests::Group {
  std::size_t begin = 0, end = 0, tail = 0;
  std::unique_ptr<ast::Expr> tail_expr;
  std::optional<bytecode::Program> tail_program;
  bool tail_tried = false;
};

namespace {

enum class Found { None, Absent, Other, String };

// The string `v.k IN [...]` compares: Absent for null or a missing value; a text that reads back
// as another kind (a stored temporal) is no string.
Found stored_text(const core::GraphAccess& graph, std::uint64_t edge, const std::string& key,
                  std::string& text) {
  std::optional<core::PropertyValue> value;
  try {
    value = graph.edge_property(edge, key);
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  if (!value || value->is_null()) return Found::Absent;
  if (value->kind() != core::PropertyKind::String) return Found::Other;
  const core::StoredText read = core::read_stored_text(value->as_string());
  if (read.kind != core::StoredTextKind::Text) return Found::Other;
  text = read.text;
  return Found::String;
}

// x IN set for the relationship's value x: true, false, or none for null.
std::optional<bool> in_set(const core::GraphAccess& graph, std::uint64_t edge,
                           const std::string& key, const std::unordered_set<std::string>& values) {
  std::string text;
  switch (stored_text(graph, edge, key, text)) {
    case Found::Absent:
      return std::nullopt;
    case Found::String:
      return values.contains(text);
    default:
      return false;
  }
}

// `to.k <> c` with c a string or an integer (literal or parameter): k and c.
std::optional<std::pair<std::string, core::IndexKey>> match_not_equal_constant(
    const ast::Expr& e, std::string_view to) {
  const auto* cmp = e.as<ast::Comparison>();
  if (cmp == nullptr || cmp->chain.size() != 1 ||
      cmp->chain[0].first != ast::ComparisonOperator::Neq) {
    return std::nullopt;
  }
  const auto* prop = cmp->first->as<ast::Property>();
  if (prop == nullptr) return std::nullopt;
  const auto* var = prop->object->as<ast::Variable>();
  if (var == nullptr || var->name != to) return std::nullopt;
  const ast::Expr& right = cmp->chain[0].second;
  if (const auto* lit = right.as<ast::Literal>()) {
    if (lit->kind() == ast::Literal::Kind::String) {
      return std::pair{prop->key,
                       core::IndexKey(core::stored_user_text(std::get<std::string>(lit->value)))};
    }
    if (lit->kind() == ast::Literal::Kind::Integer) {
      return std::pair{prop->key, core::IndexKey(std::get<std::int64_t>(lit->value))};
    }
    return std::nullopt;
  }
  if (const auto* param = right.as<ast::Parameter>()) {
    const std::optional<CypherValue> value = eval::lookup_query_parameter(param->name);
    if (value && value->is(ValueKind::String)) {
      return std::pair{prop->key, core::IndexKey(core::stored_user_text(value->as_string()))};
    }
    if (value && value->is(ValueKind::Integer)) {
      return std::pair{prop->key, core::IndexKey(value->as_int())};
    }
  }
  return std::nullopt;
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
      const auto ids =
          graph.edge_index_seek(type, key, core::IndexKey(core::stored_user_text(value)));
      if (!ids) return std::nullopt;
      for (std::uint64_t id : *ids) {
        if (id / 64 < words.size()) words[id / 64] |= std::uint64_t{1} << (id % 64);
      }
    }
  }
  return words;
}

ExpandCandidateTests::ExpandCandidateTests(std::vector<const ast::Expr*> predicates,
                                           std::string_view rel, std::string_view to,
                                           std::span<const std::string> types, bool use_indexes)
    : types_(types), rel_(rel), to_(to), use_indexes_(use_indexes) {
  for (const ast::Expr* predicate : predicates) {
    Group group;
    group.begin = conjuncts_.size();
    for (const ast::Expr* c : bytecode::flatten_and(*predicate)) {
      conjuncts_.push_back(c);
      group_of_.push_back(groups_.size());
    }
    group.end = conjuncts_.size();
    groups_.push_back(std::move(group));
  }
  test_of_.assign(conjuncts_.size(), -1);
  truth_.assign(conjuncts_.size(), Truth::Evaluate);
}

ExpandCandidateTests::~ExpandCandidateTests() = default;

void ExpandCandidateTests::prepare(const core::GraphAccess& graph, bool large_input) {
  prepared_ = true;
  if (const eval::QueryContext* context = eval::current_query_context()) {
    statistics_ = context->statistics;
  }
  // The rules take conjuncts in written order; the first that applies takes one.
  bool exclusion = false;
  bool inclusion = false;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < conjuncts_.size(); ++i) {
    const ast::Expr& c = *conjuncts_[i];
    Test test;
    test.conjunct = i;
    std::vector<std::string> listed;
    if (const auto* call = c.as<ast::FunctionCall>();
        call != nullptr && call->name == ast::kHasLabelFunction && call->args.size() == 2) {
      const auto* v = call->args[0].as<ast::Variable>();
      const auto* lit = call->args[1].as<ast::Literal>();
      if (v == nullptr || v->name != to_ || lit == nullptr ||
          lit->kind() != ast::Literal::Kind::String) {
        continue;
      }
      test.kind = Test::Kind::Label;
      test.label = std::get<std::string>(lit->value);
      labels.push_back(test.label);
    } else if (std::optional<bytecode::StringPredicateMatch> m;
               !exclusion && (m = bytecode::match_negated_in_string_list(c)) &&
               m->variable == rel_) {
      test.kind = Test::Kind::NotInStrings;
      test.key = std::string(m->key);
      listed = std::move(m->values);
      exclusion = true;
    } else if (!inclusion &&
               ((m = bytecode::match_string_in_list(c)) ||
                (m = bytecode::match_string_equality_disjunction(c))) &&
               m->variable == rel_) {
      test.kind = Test::Kind::InStrings;
      test.key = std::string(m->key);
      listed = std::move(m->values);
      inclusion = true;
    } else if (std::optional<std::pair<std::string, core::IndexKey>> ne;
               use_indexes_ && !labels.empty() && (ne = match_not_equal_constant(c, to_))) {
      // Any label of the end node has an index over every candidate that passes the label
      // tests; the end nodes equal to the constant are excluded, those without k fail below.
      bool indexed = false;
      for (const std::string& label : labels) {
        const std::optional<core::IdList> ids = graph.index_seek(label, ne->first, ne->second);
        if (!ids) continue;
        indexed = true;
        test.ids.insert(ids->begin(), ids->end());
      }
      if (!indexed) continue;
      test.kind = Test::Kind::NotEqual;
      test.key = ne->first;
    } else {
      continue;
    }
    if (test.kind == Test::Kind::NotInStrings || test.kind == Test::Kind::InStrings) {
      test.empty_list = listed.empty();
      test.values.insert(listed.begin(), listed.end());
      if (use_indexes_) test.bitset = build_relationship_bitset(graph, types_, test.key, listed);
    }
    test_of_[i] = 0;
    tests_.push_back(std::move(test));
  }
  // With many rows to expand, a second negated string set pays for its index seeks.
  if (large_input && use_indexes_ && !types_.empty()) {
    for (std::size_t i = 0; i < conjuncts_.size(); ++i) {
      if (test_of_[i] >= 0) continue;
      const auto m = bytecode::match_negated_in_string_list(*conjuncts_[i]);
      if (!m || m->variable != rel_) continue;
      Test test;
      test.kind = Test::Kind::ExcludedIds;
      test.conjunct = i;
      test.key = std::string(m->key);
      test.values.insert(m->values.begin(), m->values.end());
      test.empty_list = m->values.empty();
      bool indexed = true;
      for (const std::string& type : types_) {
        for (const std::string& value : m->values) {
          const auto ids = graph.edge_index_seek(type, test.key, core::IndexKey(value));
          if (!ids) {
            indexed = false;
            break;
          }
          test.ids.insert(ids->begin(), ids->end());
        }
        if (!indexed) break;
      }
      if (indexed) {
        test_of_[i] = 0;
        tests_.push_back(std::move(test));
      }
      break;
    }
  }
  std::stable_sort(tests_.begin(), tests_.end(),
                   [](const Test& a, const Test& b) { return a.kind < b.kind; });
  for (std::size_t t = 0; t < tests_.size(); ++t) {
    test_of_[tests_[t].conjunct] = static_cast<int>(t);
  }
  first_evaluated_ = conjuncts_.size();
  for (std::size_t i = 0; i < conjuncts_.size(); ++i) {
    if (test_of_[i] < 0) {
      first_evaluated_ = i;
      break;
    }
  }
  for (Group& group : groups_) {
    group.tail = group.end;
    while (group.tail > group.begin && test_of_[group.tail - 1] < 0) --group.tail;
    for (std::size_t i = group.begin; i < group.tail; ++i) {
      if (test_of_[i] >= 0) continue;
      // A conjunct on the row before the group's last test: the test's null matters.
      for (std::size_t j = i; j-- > group.begin;) {
        if (test_of_[j] >= 0) tests_[static_cast<std::size_t>(test_of_[j])].exact = true;
      }
    }
    for (std::size_t j = group.begin; j < group.tail; ++j) {
      if (test_of_[j] >= 0 && group.tail < group.end) {
        tests_[static_cast<std::size_t>(test_of_[j])].exact = true;
      }
    }
  }
}

bool ExpandCandidateTests::indexes_current() const {
  if (!statistics_) return true;
  const eval::QueryContext* context = eval::current_query_context();
  return context == nullptr || context->statistics == *statistics_;
}

void ExpandCandidateTests::list_label_members(const core::GraphAccess& graph, Test& t) {
  const bool due = t.label_asked + 1 == t.label_list_after;
  eval::RunTables* run = eval::current_run_tables();
  if (run != nullptr) {
    // The chunks of a run count their answers together: the bits are due once the run as a
    // whole has asked as often as one tree would before building them.
    const std::uint64_t asks = t.label_asked - t.label_reported;
    t.label_reported = t.label_asked;
    const auto found =
        run->label_bits(&graph, *t.label_id, asks, t.label_list_after - 1, t.label_members);
    if (found != eval::RunTables::Bits::Build) return;
  } else if (!due) {
    return;
  }
  try {
    const std::uint64_t limit = graph.next_node_id();
    auto bits = std::make_shared<std::vector<std::uint64_t>>();
    // Sparse ids would make the bits outweigh the listing: no words then, and no second try.
    if (limit <= 4 * graph.node_count() + 4096) {
      bits->assign((limit + 63) / 64, 0);
      for (const std::uint64_t id : graph.nodes_with_label(t.label)) {
        if (id < limit) (*bits)[id / 64] |= std::uint64_t{1} << (id % 64);
      }
    }
    t.label_members = std::move(bits);
  } catch (...) {
    if (run != nullptr) run->abandon_label_bits(&graph, *t.label_id);
    try {
      throw;
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
  }
  if (run != nullptr) run->publish_label_bits(&graph, *t.label_id, t.label_members);
}

ExpandCandidateTests::Truth ExpandCandidateTests::answer(const core::GraphAccess& graph, Test& t,
                                                         const core::AdjacentEdge& candidate) {
  switch (t.kind) {
    case Test::Kind::Label: {
      // A label created by the statement itself is looked up again.
      if (!t.label_id) t.label_id = graph.interner().lookup(t.label);
      if (!t.label_id) return Truth::False;
      const std::uint64_t node = candidate.neighbor_id;
      std::pair<std::uint64_t, bool>* cached = nullptr;
      if (!stale_) {
        if (t.label_members && node / 64 < t.label_members->size()) {
          return ((*t.label_members)[node / 64] >> (node % 64) & 1) != 0 ? Truth::True
                                                                         : Truth::False;
        }
        if (t.label_list_after == 0) t.label_list_after = graph.next_node_id() / 8 + 1;
        if (!t.label_members && (t.label_asked + 1 == t.label_list_after ||
                                 t.label_asked % Test::kLabelBitsLook == 0)) {
          list_label_members(graph, t);
          if (t.label_members && node / 64 < t.label_members->size()) {
            return ((*t.label_members)[node / 64] >> (node % 64) & 1) != 0 ? Truth::True
                                                                           : Truth::False;
          }
        }
        ++t.label_asked;
        // Twice as many entries as end nodes asked about so far; a grown cache starts empty.
        if (t.label_cache.size() < Test::kMaxLabelCache && t.label_asked > t.label_cache.size() / 2) {
          t.label_cache.assign(std::max(Test::kMinLabelCache, 2 * t.label_cache.size()), {0, false});
        }
        const std::uint64_t slot = (node * 0x9e3779b97f4a7c15ULL) >> 40;
        cached = &t.label_cache[slot & (t.label_cache.size() - 1)];
        if (cached->first == node + 1) return cached->second ? Truth::True : Truth::False;
      }
      bool has = false;
      try {
        has = graph.has_label(node, *t.label_id);
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
      if (cached != nullptr) *cached = {node + 1, has};
      return has ? Truth::True : Truth::False;
    }
    case Test::Kind::NotEqual: {
      if (stale_) return Truth::Evaluate;
      if (t.ids.contains(candidate.neighbor_id)) return Truth::False;
      std::optional<core::PropertyValue> value;
      try {
        value = graph.node_property(candidate.neighbor_id, t.key);
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
      return value && !value->is_null() ? Truth::True : Truth::Unknown;
    }
    case Test::Kind::ExcludedIds:
    case Test::Kind::NotInStrings: {
      if (t.empty_list) return Truth::True;  // NOT x IN [] holds for every x
      if (t.kind == Test::Kind::ExcludedIds && stale_) return Truth::Evaluate;
      if (!stale_ && (t.in_bitset(candidate.edge_id) || t.ids.contains(candidate.edge_id))) {
        return Truth::False;
      }
      const std::optional<bool> in = in_set(graph, candidate.edge_id, t.key, t.values);
      return !in ? Truth::Unknown : *in ? Truth::False : Truth::True;
    }
    case Test::Kind::InStrings: {
      if (t.empty_list) return Truth::False;  // x IN [] is false for every x, null included
      if (!stale_) {
        if (t.in_bitset(candidate.edge_id)) return Truth::True;
        // Outside the indexed set: false or null, which matters only to a later conjunct.
        if (t.covers(candidate.edge_id) && !t.exact) return Truth::False;
      }
      const std::optional<bool> in = in_set(graph, candidate.edge_id, t.key, t.values);
      return !in ? Truth::Unknown : *in ? Truth::True : Truth::False;
    }
  }
  return Truth::Evaluate;
}

bool ExpandCandidateTests::admits(const core::GraphAccess& graph,
                                  const core::AdjacentEdge& candidate) {
  if (!stale_ && !indexes_current()) stale_ = true;  // the statement wrote since they were read
  first_false_ = conjuncts_.size();
  for (Test& t : tests_) {
    const Truth truth = answer(graph, t, candidate);
    truth_[t.conjunct] = truth;
    if (truth != Truth::False) continue;
    // Nothing before it can fail: the Filter stops here too.
    if (t.conjunct < first_evaluated_) return false;
    first_false_ = std::min(first_false_, t.conjunct);
  }
  return true;
}

bool ExpandCandidateTests::keeps(const frame::Row& row, const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) {
  for (Group& group : groups_) {
    bool unknown = false;
    for (std::size_t i = group.begin; i < group.tail; ++i) {
      if (i == first_false_) return false;
      Truth truth = test_of_[i] >= 0 ? truth_[i] : Truth::Evaluate;
      if (truth == Truth::Evaluate) {
        const std::optional<bool> v =
            eval::condition_truth(eval::eval_expr(*conjuncts_[i], row, graph, layout));
        truth = !v ? Truth::Unknown : *v ? Truth::True : Truth::False;
      }
      // AND stops at the first false conjunct; after a null it goes on.
      if (truth == Truth::False) return false;
      if (truth == Truth::Unknown) unknown = true;
    }
    if (group.tail < group.end) {
      if (!group.tail_tried) {
        group.tail_tried = true;
        std::vector<ast::Expr> parts;
        for (std::size_t i = group.tail; i < group.end; ++i)
          parts.push_back(conjuncts_[i]->clone());
        group.tail_expr = std::make_unique<ast::Expr>(planner::and_all(std::move(parts)));
        group.tail_program = bytecode::Program::compile(*group.tail_expr, layout);
      }
      if (group.tail_program) {
        if (!group.tail_program->eval(row, graph)) return false;
      } else if (eval::condition_truth(eval::eval_expr(*group.tail_expr, row, graph, layout)) !=
                 true) {
        return false;
      }
    }
    // A Filter keeps only rows its predicate holds for.
    if (unknown) return false;
  }
  return true;
}

}  // namespace lumivale::cypher::operators
