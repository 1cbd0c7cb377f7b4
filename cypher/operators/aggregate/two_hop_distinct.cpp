#include "cypher/operators/aggregate/two_hop_distinct.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cypher/ast/variable_analysis.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/aggregate/two_hop_ends.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/scan_operators.h"

namespace lumivale::cypher::operators {
namespace {

enum class Feed : std::uint8_t {
  Ends,      // one row per end node, binding only the end node, in the order paths meet them
  EndsById,  // the same, the new ends of each start row in id order (as the distinct expansion)
  Starts,    // the input rows that start a path
};

// The steps of a distinct expansion's trail form of two relationships, as two plain steps.
struct OwnedSteps {
  planner::ExpandFields first;
  planner::ExpandFields second;
};

// How many input rows are walked together.
constexpr std::size_t kChunk = 1024;
// The whole walk's tables cover the id range: it runs when at least one node id in this many
// starts a path.
constexpr std::uint64_t kWholeShare = 16;
// The Starts walk's tables (nine bytes per node id) pay for a batch with a start per this many
// node ids.
constexpr std::uint64_t kStartsShare = 64;
// How many input rows a batch of the Starts walk over tables holds: enough to share out.
constexpr std::size_t kStartsBatch = 65536;

class TwoHopDistinctInput final : public PhysicalOperator {
 public:
  TwoHopDistinctInput(const planner::LogicalPlan& input, const planner::LogicalPlan& source,
                      TwoSteps steps, Feed feed, std::unique_ptr<OwnedSteps> owned = nullptr)
      : input_plan_(input),
        source_plan_(source),
        owned_(std::move(owned)),
        steps_(std::move(steps)),
        feed_(feed) {}

  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override {
    if (!started_) start(graph, layout);
    if (general_) return general_->next(graph, layout);
    if (ends_at_ < ends_.size()) {
      frame::Row row = frame::acquire_row(layout.size());
      row[end_slot_] = frame::SlotValue::node_ref(ends_[ends_at_++]);
      return row;
    }
    while (out_.empty() && !done_) fill(graph, layout);
    if (out_.empty()) return std::nullopt;
    frame::Row row = std::move(out_.front());
    out_.pop_front();
    return row;
  }

  // The whole walk's ends a block at once, their rows made on the pool when they are many.
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) override {
    if (!started_ || general_ || !out_.empty() || ends_at_ >= ends_.size()) {
      return PhysicalOperator::next_block(graph, layout, out, max);
    }
    const std::size_t n = std::min(max, ends_.size() - ends_at_);
    append_node_rows(graph, layout, end_slot_, std::span(ends_).subspan(ends_at_, n), out);
    ends_at_ += n;
    if (n == max) return n;
    return n + PhysicalOperator::next_block(graph, layout, out, max - n);
  }

  std::size_t expected_rows() const override {
    return general_ ? general_->expected_rows() : out_.size() + (ends_.size() - ends_at_);
  }

 private:
  void start(const core::GraphAccess&, const frame::FrameLayout& layout) {
    started_ = true;
    const auto* context = eval::current_query_context();
    const auto start_slot = layout.slot_of(steps_.first.expand->from);
    const auto end_slot = layout.slot_of(steps_.second.expand->to);
    if ((context != nullptr && !context->aggregation_shortcuts) || !start_slot ||
        (feed_ != Feed::Starts && !end_slot)) {
      general_ = build_operator(input_plan_);
      return;
    }
    ++aggregation_route_counts()[static_cast<std::size_t>(AggregationRoute::TwoHopDistinct)];
    start_slot_ = *start_slot;
    end_slot_ = end_slot.value_or(0);
    source_ = build_operator(source_plan_);
    // A source that writes runs chunk by chunk between the walks, as the plain steps would see it.
    batched_starts_ = feed_ == Feed::Starts && !plan_has_writes(source_plan_);
  }

  // Walks the next chunk of input rows.
  void fill(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
    if (feed_ != Feed::Starts && !whole_tried_) {
      whole_tried_ = true;
      if (!plan_has_writes(source_plan_) && whole_ends(graph, layout)) {
        done_ = true;
        if (ends_at_ < ends_.size()) {
          frame::Row row = frame::acquire_row(layout.size());
          row[end_slot_] = frame::SlotValue::node_ref(ends_[ends_at_++]);
          out_.push_back(std::move(row));
        }
        return;
      }
    }
    std::vector<frame::Row> rows;
    std::vector<std::uint64_t> starts;
    std::vector<std::size_t> row_of;  // per start, its row
    if (drained_) {
      // The starts read ahead for the whole walk, a chunk at a time.
      const std::size_t n = std::min(kChunk, drained_->size() - drained_at_);
      starts.assign(drained_->begin() + static_cast<std::ptrdiff_t>(drained_at_),
                    drained_->begin() + static_cast<std::ptrdiff_t>(drained_at_ + n));
      drained_at_ += n;
      if (drained_at_ == drained_->size()) done_ = true;
    }
    const std::size_t chunk = batched_starts_ ? kStartsBatch : kChunk;
    if (!drained_) {
      // A block at once: a source that works on blocks makes it on the pool.
      if (source_->next_block(graph, layout, rows, chunk) < chunk) done_ = true;
      eval::check_query_limits();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const frame::SlotValue& slot = rows[i][start_slot_];
        if (slot.is_null()) continue;
        starts.push_back(eval::slot_node_id(slot));
        row_of.push_back(i);
      }
    }
    // Names are looked up once the source has run, chunk by chunk: the statement may create them
    // there.
    first_types_ = step_type_filters(graph, *steps_.first.expand);
    second_types_ = step_type_filters(graph, *steps_.second.expand);
    if (!labels_) {
      const auto ids = end_label_ids(graph, steps_.end_labels);
      if (!ids) return;  // no node carries them yet
      labels_.emplace(graph, *ids, steps_.end_labels);
    }
    if (starts.empty()) return;
    if (feed_ == Feed::Starts && batched_starts_ && batched_keep(graph, starts, rows, row_of)) {
      return;
    }
    // Chunk by chunk the walk may start from a handful of nodes (a seek): its tables grow.
    if (!middles_) middles_.emplace(PerNode<Middle>::growing(graph));
    if (feed_ != Feed::Starts && !seen_) seen_.emplace(PerNode<std::uint8_t>::growing(graph));
    // The first steps of the chunk, in the order the plain steps take them.
    struct FirstStep {
      std::size_t start;
      std::uint64_t rel;
      std::uint64_t middle;
    };
    std::vector<FirstStep> firsts;
    walk_steps(graph, starts, steps_.first.direction, first_types_,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t middle) {
                 firsts.push_back({at, rel, middle});
               });
    if (feed_ == Feed::Starts) {
      keep_starts(graph, firsts, starts.size(), rows, row_of);
    } else {
      add_ends(graph, layout, firsts);
    }
  }

  // Ends: every start read at once and walked level by level (on the pool when there is one),
  // when they are enough to pay for tables over the id range. False, with the starts kept for
  // the chunked walk, when the whole walk does not apply.
  bool whole_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
    std::vector<std::uint64_t> starts;
    // A scan of bare nodes hands its ids over without a row each.
    auto* scan = dynamic_cast<AllNodesScan*>(source_.get());
    const bool taken = scan != nullptr && scan->take_node_ids(graph, layout, start_slot_, starts);
    if (taken) eval::check_query_limits();
    while (!taken) {
      auto row = source_->next(graph, layout);
      if (!row) break;
      if ((++pulled_ & 4095) == 0) eval::check_query_limits();
      const frame::SlotValue& slot = (*row)[start_slot_];
      if (!slot.is_null()) starts.push_back(eval::slot_node_id(slot));
    }
    first_types_ = step_type_filters(graph, *steps_.first.expand);
    second_types_ = step_type_filters(graph, *steps_.second.expand);
    const auto ids = end_label_ids(graph, steps_.end_labels);
    if (!ids || starts.empty()) return true;  // no node carries the labels, or no start
    labels_.emplace(graph, *ids, steps_.end_labels);
    if (starts.size() * kWholeShare >= graph.next_node_id()) {
      TwoHopWalk walk = whole_walk();
      walk.by_start = feed_ == Feed::EndsById;
      if (auto ends = two_hop_ends(graph, starts, walk, *labels_)) {
        ends_ = std::move(*ends);
        return true;
      }
    }
    drained_ = std::move(starts);
    if (drained_->empty()) done_ = true;
    return false;
  }

  // The two steps as the walks over the whole id range take them.
  TwoHopWalk whole_walk() const {
    TwoHopWalk walk;
    walk.first = steps_.first.direction;
    walk.second = steps_.second.direction;
    walk.first_types = first_types_;
    walk.second_types = second_types_;
    walk.apart = steps_.apart;
    return walk;
  }

  // Starts: keeps the batch's rows that begin a path through the tables of the whole walk.
  // False, with the batch left to the chunked walk from now on, when they do not apply.
  bool batched_keep(const core::GraphAccess& graph, const std::vector<std::uint64_t>& starts,
                    std::vector<frame::Row>& rows, const std::vector<std::size_t>& row_of) {
    if (!starts_walk_) {
      // Tables over the id range pay only for many starts.
      if (starts.size() * kStartsShare < graph.next_node_id()) {
        batched_starts_ = false;
        return false;
      }
      starts_walk_ = TwoHopStarts::make(graph, whole_walk(), *labels_);
    }
    std::optional<std::vector<std::uint8_t>> keep;
    if (starts_walk_) keep = starts_walk_->batch(starts);
    if (!keep) {
      batched_starts_ = false;
      starts_walk_.reset();
      return false;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if ((*keep)[i]) out_.push_back(std::move(rows[row_of[i]]));
    }
    return true;
  }

  // What the second steps of a middle node offer: how many reach an end that passes the labels
  // (counted up to two) and the relationship of the first.
  struct Middle {
    std::uint8_t state = 0;  // Starts: 0 unknown, 1 known. Ends: 0 unwalked, 1 walked but one
                             // relationship left out, 2 walked in full.
    std::uint8_t ends = 0;
    std::uint64_t rel = 0;
  };

  template <class Steps>
  void keep_starts(const core::GraphAccess& graph, const Steps& firsts, std::size_t count,
                   std::vector<frame::Row>& rows, const std::vector<std::size_t>& row_of) {
    std::vector<std::uint64_t> unknown;
    for (const auto& f : firsts) {
      Middle& m = (*middles_)[f.middle];
      if (m.state == 0) {
        m.state = 1;
        unknown.push_back(f.middle);
      }
    }
    walk_steps(graph, unknown, steps_.second.direction, second_types_,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t end) {
                 Middle& m = (*middles_)[unknown[at]];
                 if (m.ends >= 2 || !labels_->admits(end)) return;
                 if (m.ends++ == 0) m.rel = rel;
               });
    std::vector<std::uint8_t> starts_path(count, 0);
    for (const auto& f : firsts) {
      const Middle& m = (*middles_)[f.middle];
      // Only the first step's own relationship may be left out.
      if (m.ends >= 2 || (m.ends == 1 && (!steps_.apart || m.rel != f.rel))) {
        starts_path[f.start] = 1;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (starts_path[i]) out_.push_back(std::move(rows[row_of[i]]));
    }
  }

  template <class Steps>
  void add_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                const Steps& firsts) {
    // A middle node walked in full reaches nothing new; one walked without the first step's
    // relationship reaches nothing new over that relationship again.
    std::vector<std::uint64_t> walks;
    std::vector<std::uint64_t> left_out;  // per walk, the relationship it may not take
    std::vector<std::size_t> walk_start;  // per walk, its start
    for (const auto& f : firsts) {
      Middle& m = (*middles_)[f.middle];
      if (m.state == 2 || (m.state == 1 && m.rel == f.rel)) continue;
      walks.push_back(f.middle);
      left_out.push_back(f.rel);
      walk_start.push_back(f.start);
      if (steps_.apart && m.state == 0) {
        m.state = 1;
        m.rel = f.rel;
      } else {
        m.state = 2;
      }
    }
    std::vector<std::pair<std::size_t, std::uint64_t>> found;  // (start, end) in the order met
    walk_steps(graph, walks, steps_.second.direction, second_types_,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t end) {
                 if (steps_.apart && rel == left_out[at]) return;
                 if (!labels_->admits(end)) return;
                 std::uint8_t& seen = (*seen_)[end];
                 if (seen != 0) return;
                 seen = 1;
                 found.emplace_back(walk_start[at], end);
               });
    if (feed_ == Feed::EndsById) std::sort(found.begin(), found.end());
    for (const auto& [start, end] : found) {
      frame::Row row = frame::acquire_row(layout.size());
      row[end_slot_] = frame::SlotValue::node_ref(end);
      out_.push_back(std::move(row));
    }
  }

  const planner::LogicalPlan& input_plan_;
  const planner::LogicalPlan& source_plan_;
  std::unique_ptr<OwnedSteps> owned_;  // what `steps_` points to, for a distinct expansion
  TwoSteps steps_;
  Feed feed_;
  bool started_ = false;
  bool done_ = false;
  OperatorPtr general_;
  OperatorPtr source_;
  std::size_t start_slot_ = 0;
  std::size_t end_slot_ = 0;
  std::uint32_t pulled_ = 0;
  std::vector<std::optional<std::uint32_t>> first_types_;
  std::vector<std::optional<std::uint32_t>> second_types_;
  std::optional<EndLabels> labels_;
  std::optional<PerNode<Middle>> middles_;
  std::optional<PerNode<std::uint8_t>> seen_;
  std::deque<frame::Row> out_;
  bool whole_tried_ = false;
  EndIds ends_;  // the whole walk's ends, in the order met
  std::size_t ends_at_ = 0;
  std::optional<std::vector<std::uint64_t>> drained_;  // starts read ahead, for the chunked walk
  std::size_t drained_at_ = 0;
  // Starts: batches of kStartsBatch rows through the whole walk's tables (set up with the first).
  bool batched_starts_ = false;
  std::optional<TwoHopStarts> starts_walk_;
};

// A distinct expansion's trail of exactly two directed relationships, without a filter of its
// own, under a projection that reads only its end node.
OperatorPtr distinct_expansion_input(const planner::Projection& plan,
                                     const planner::DistinctExpand& d) {
  if (!d.trail || d.min_hops != 2 || d.max_hops != 2 || d.target_filter || !d.input ||
      d.direction == planner::Direction::Both || d.from == d.to) {
    return nullptr;
  }
  ast::NameSet read;
  for (const auto& item : plan.columns) ast::expr_dependencies(item.expr, read);
  for (const std::string& name : read) {
    if (name != d.to) return nullptr;
  }
  auto owned = std::make_unique<OwnedSteps>();
  for (planner::ExpandFields* step : {&owned->first, &owned->second}) step->types = d.types;
  owned->first.from = d.from;
  owned->second.to = d.to;
  const core::Direction direction =
      d.direction == planner::Direction::Outgoing ? core::kOutgoing : core::kIncoming;
  TwoSteps steps;
  steps.first = {&owned->first, direction};
  steps.second = {&owned->second, direction};
  if (d.target_label) steps.end_labels.push_back(*d.target_label);
  steps.apart = true;
  return std::make_unique<TwoHopDistinctInput>(*plan.input, *d.input, std::move(steps),
                                               Feed::EndsById, std::move(owned));
}

}  // namespace

OperatorPtr two_hop_distinct_input(const planner::Projection& plan) {
  if (!plan.distinct || plan.columns.empty() || plan.filter || !plan.input) return nullptr;
  if (const auto* d = plan.input->as<planner::DistinctExpand>()) {
    return distinct_expansion_input(plan, *d);
  }
  auto steps = two_steps_of(plan.input.get());
  if (!steps) return nullptr;
  const planner::ExpandFields& f = *steps->first.expand;
  const planner::ExpandFields& s = *steps->second.expand;
  ast::NameSet read;
  for (const auto& item : plan.columns) ast::expr_dependencies(item.expr, read);
  bool reads_steps = false;
  bool reads_other = false;
  for (const std::string& name : read) {
    const bool step_name = name == f.to || name == f.rel || name == s.rel || name == s.to;
    reads_steps = reads_steps || step_name;
    reads_other = reads_other || (name != s.to);
  }
  Feed feed = Feed::Starts;
  if (reads_steps) {
    if (reads_other) return nullptr;
    feed = Feed::Ends;
  }
  const planner::LogicalPlan& source = *steps->first.expand->input;
  return std::make_unique<TwoHopDistinctInput>(*plan.input, source, std::move(*steps), feed);
}

bool answered_by_two_hop_distinct(const planner::LogicalPlan& plan) {
  for (const planner::LogicalPlan* node = &plan; node != nullptr;) {
    const planner::PlanBox* input = nullptr;
    if (const auto* p = node->as<planner::Projection>()) {
      return p->distinct && two_hop_distinct_input(*p) != nullptr;
    } else if (const auto* s = node->as<planner::Sort>()) {
      input = &s->input;
    } else if (const auto* l = node->as<planner::Limit>()) {
      input = &l->input;
    } else if (const auto* f = node->as<planner::Filter>()) {
      input = &f->input;
    }
    node = input != nullptr ? input->get() : nullptr;
  }
  return false;
}

}  // namespace lumivale::cypher::operators
