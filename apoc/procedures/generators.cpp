// apoc.generate.ba, ws, er, complete and simple: synthetic graphs of five well-known random-graph
// models added to the caller's graph, one fresh set of nodes with one label per input row and
// relationships of one type, none with properties. The input rows pass through unchanged. Each
// run draws from its own linear congruential sequence, seeded from the operating system's random
// source (a test can fix the seed), so two runs differ unless a test asks otherwise.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/storage/memory_limit.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/random.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::uint64_t kWritesPerLimitCheck = 4096;
constexpr std::size_t kAttachmentTries = 10000;
constexpr int kRewiringDraws = 101;
constexpr std::uint64_t kProbabilitySteps = 1000000;

std::atomic<bool> seed_fixed{false};
std::atomic<std::uint64_t> fixed_seed{0};

class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  std::uint64_t draw(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// A count argument: Integers as they are, Floats truncated toward zero and saturated, anything
// else (NaN included) 0.
std::int64_t count_of(const CypherValue& value) {
  if (value.is(ValueKind::Integer)) return value.as_int();
  if (!value.is(ValueKind::Float)) return 0;
  const double x = value.as_float();
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

double probability_of(const CypherValue& value) {
  if (value.is(ValueKind::Float)) return value.as_float();
  if (value.is(ValueKind::Integer)) return static_cast<double>(value.as_int());
  return 0.5;
}

// The integer elements of a List in order; nothing for another value.
std::vector<std::int64_t> integer_elements(const CypherValue& list) {
  std::vector<std::int64_t> out;
  if (!list.is(ValueKind::List)) return out;
  for (const CypherValue& v : list.as_list()) {
    if (v.is(ValueKind::Integer)) out.push_back(v.as_int());
  }
  return out;
}

class Generation {
 public:
  Generation(const cypher::procedure::FamilyCall& call, std::string label, std::string type)
      : graph_(const_cast<core::GraphAccess&>(call.graph)),
        label_(std::move(label)),
        type_(std::move(type)),
        random_(seed_fixed.load() ? fixed_seed.load() : platform::os_random_u64()),
        statistics_(cypher::eval::query_statistics()) {}

  // `count` nodes, one after another; refused with the memory error, before any is created, when
  // their id list alone would pass the memory limit.
  void create_generated_nodes(std::uint64_t count) {
    const std::uint64_t limit = core::memory_limit();
    if (count > nodes_.max_size() ||
        (limit != 0 && count > limit / sizeof(std::uint64_t))) {
      cypher::eval::throw_memory_limit_error();
    }
    cypher::eval::out_of_memory_as_error([&] { nodes_.reserve(count); });
    const std::vector<std::string> labels{label_};
    for (std::uint64_t i = 0; i < count; ++i) {
      nodes_.push_back(graph_.create_node(labels, {}));
      if (statistics_ != nullptr) ++statistics_->nodes_created;
      tick();
    }
  }

  void connect(std::uint64_t from, std::uint64_t to) {
    graph_.create_edge(nodes_[from], nodes_[to], type_, {});
    if (statistics_ != nullptr) ++statistics_->relationships_created;
    tick();
  }

  Sequence& random() { return random_; }

 private:
  void tick() {
    if (++writes_ % kWritesPerLimitCheck == 0) cypher::eval::check_query_limits();
  }

  core::GraphAccess& graph_;
  std::string label_;
  std::string type_;
  Sequence random_;
  cypher::eval::QueryStatistics* statistics_;
  std::vector<std::uint64_t> nodes_;
  std::uint64_t writes_ = 0;
};

void preferential_attachment(Generation& g, std::int64_t n, std::int64_t m) {
  const std::uint64_t nodes = n >= 3 ? static_cast<std::uint64_t>(n) : 2;
  const std::uint64_t per_node =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(m, 1)), nodes - 1);
  g.create_generated_nodes(nodes);
  g.connect(0, 1);
  std::vector<std::uint64_t> targets{0, 1};
  std::vector<std::uint64_t> chosen;
  for (std::uint64_t i = 2; i < nodes; ++i) {
    chosen.clear();
    const std::uint64_t wanted = std::min(i, per_node);
    for (std::size_t tries = 0; chosen.size() < wanted && tries < kAttachmentTries; ++tries) {
      const std::uint64_t t = targets[g.random().draw(targets.size())];
      if (std::find(chosen.begin(), chosen.end(), t) == chosen.end()) chosen.push_back(t);
    }
    for (const std::uint64_t t : chosen) {
      g.connect(i, t);
      targets.push_back(i);
      targets.push_back(t);
    }
  }
}

void small_world(Generation& g, std::int64_t n, std::int64_t k, double beta) {
  const std::uint64_t nodes = n >= 4 ? static_cast<std::uint64_t>(n) : 3;
  std::uint64_t degree = k >= 3 ? static_cast<std::uint64_t>(k) : 2;
  degree &= ~std::uint64_t{1};
  degree = std::min(degree, nodes - 1);
  const std::uint64_t half = degree / 2;
  g.create_generated_nodes(nodes);
  for (std::uint64_t a = 0; a < nodes; ++a) {
    for (std::uint64_t j = 1; j <= half; ++j) {
      std::uint64_t b = (a + j) % nodes;
      const double p = static_cast<double>(g.random().next() % kProbabilitySteps) /
                       static_cast<double>(kProbabilitySteps);
      if (beta > p) {
        int draws = 0;
        do {
          b = g.random().draw(nodes);
        } while (b == a && ++draws < kRewiringDraws);
      }
      if (b != a) g.connect(a, b);
    }
  }
}

void uniform_random(Generation& g, std::int64_t n, std::int64_t m) {
  const std::uint64_t nodes = n >= 1 ? static_cast<std::uint64_t>(n) : 0;
  g.create_generated_nodes(nodes);
  if (nodes < 2) return;
  // The pair count in 128 bits: nodes * (nodes - 1) passes 64 bits for large counts.
  const unsigned __int128 pairs = static_cast<unsigned __int128>(nodes) * (nodes - 1) / 2;
  const std::uint64_t wanted = static_cast<std::uint64_t>(
      std::min<unsigned __int128>(pairs, static_cast<std::uint64_t>(std::max<std::int64_t>(m, 0))));
  std::unordered_set<std::uint64_t> seen;
  while (seen.size() < wanted) {
    const std::uint64_t a = g.random().draw(nodes);
    const std::uint64_t b = g.random().draw(nodes);
    if (a == b) continue;
    const std::uint64_t lo = std::min(a, b);
    const std::uint64_t hi = std::max(a, b);
    // Indices are below 2^31 (draws are 31-bit), so one word holds the pair.
    if (seen.insert((lo << 32) | hi).second) g.connect(lo, hi);
  }
}

void complete(Generation& g, std::int64_t n) {
  const std::uint64_t nodes = n >= 1 ? static_cast<std::uint64_t>(n) : 0;
  g.create_generated_nodes(nodes);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    for (std::uint64_t j = i + 1; j < nodes; ++j) g.connect(i, j);
  }
}

[[noreturn]] void not_graphical() {
  throw CypherError::semantic("apoc.generate.simple: degree sequence is not graphical");
}

void degree_sequence(Generation& g, const std::vector<std::int64_t>& degrees) {
  g.create_generated_nodes(degrees.size());
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs;
  pairs.reserve(degrees.size());
  for (std::uint64_t i = 0; i < degrees.size(); ++i) pairs.emplace_back(degrees[i], i);
  while (true) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (pairs.empty() || pairs.front().first == 0) return;
    const std::int64_t r = pairs.front().first;
    if (static_cast<std::uint64_t>(r) >= pairs.size()) not_graphical();
    const std::uint64_t u = pairs.front().second;
    pairs.front().first = 0;
    for (std::int64_t j = 1; j <= r; ++j) {
      if (pairs[j].first == 0) not_graphical();
      --pairs[j].first;
      g.connect(u, pairs[j].second);
    }
  }
}

// The label or type argument: a String as it is, the default for anything else or none.
std::string text_or(const cypher::procedure::FamilyCall& call, std::size_t index,
                    const cypher::frame::Row& row, const char* fallback) {
  std::optional<CypherValue> value = eval_optional_argument(call, index, row);
  if (value && value->is(ValueKind::String)) return std::move(value->as_string());
  return fallback;
}

std::vector<cypher::frame::Row> generate(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view name = apoc.lowered;
  for (const cypher::frame::Row& input : call.rows) {
    // Required arguments first, in position order; then the label and type after them.
    std::vector<CypherValue> required;
    std::size_t count = 1;
    if (name == "apoc.generate.ba" || name == "apoc.generate.er") count = 2;
    if (name == "apoc.generate.ws") count = 3;
    for (std::size_t i = 0; i < count; ++i) required.push_back(eval_argument(call, i, input));
    std::string label = text_or(call, count, input, "Person");
    std::string type = text_or(call, count + 1, input, "FRIEND_OF");
    Generation g(call, std::move(label), std::move(type));
    if (name == "apoc.generate.ba") {
      preferential_attachment(g, count_of(required[0]), count_of(required[1]));
    } else if (name == "apoc.generate.ws") {
      small_world(g, count_of(required[0]), count_of(required[1]), probability_of(required[2]));
    } else if (name == "apoc.generate.er") {
      uniform_random(g, count_of(required[0]), count_of(required[1]));
    } else if (name == "apoc.generate.complete") {
      complete(g, count_of(required[0]));
    } else {
      degree_sequence(g, integer_elements(required[0]));
    }
  }
  return pass_through_rows(call);
}

}  // namespace

void fix_generator_seed_for_tests(std::optional<std::uint64_t> seed) {
  fixed_seed.store(seed.value_or(0));
  seed_fixed.store(seed.has_value());
}

void install_generator_procedures() { set_family_handler("generators", &generate); }

}  // namespace lumivale::apoc
