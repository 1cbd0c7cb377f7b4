// Projection, Unwind and Union.
#include "cypher/operators/projection_operators.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>

#include "cypher/ast/expression_text.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/builtin_table.h"
#include "cypher/functions/lists.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {

void Projection::prepare(const frame::FrameLayout& layout) {
  prepared_ = true;
  if (distinct_ || where_ != nullptr) return;
  std::vector<std::pair<std::size_t, std::size_t>> map;
  for (const ast::ProjectionItem& item : columns_) {
    const auto* var = item.expr.as<ast::Variable>();
    if (var == nullptr) return;
    auto source = layout.slot_of(var->name);
    auto target = layout.slot_of(ast::item_column_name(item));
    if (!source || !target) return;
    map.emplace_back(*source, *target);
  }
  // When every column keeps its slot, the input row itself becomes the output once the slots no
  // column names are cleared.
  in_place_ = std::all_of(map.begin(), map.end(), [](auto p) { return p.first == p.second; });
  if (in_place_) {
    std::vector<bool> kept(layout.size(), false);
    for (auto [source, target] : map) kept[target] = true;
    for (std::size_t s = 0; s < layout.size(); ++s) {
      if (!kept[s]) cleared_slots_.push_back(s);
    }
  }
  copy_map_ = std::move(map);
}

namespace {
std::atomic<std::uint64_t> g_pooled_blocks{0};
std::atomic<std::uint64_t> g_record_blocks{0};
}  // namespace

std::uint64_t Projection::pooled_blocks() { return g_pooled_blocks.load(); }
std::uint64_t Projection::pooled_record_blocks() { return g_record_blocks.load(); }

Projection::Projection(OperatorPtr input, std::span<const ast::ProjectionItem> columns,
                       const ast::Expr* where, bool distinct)
    : input_(std::move(input)), columns_(columns), where_(where), distinct_(distinct) {}

Projection::~Projection() = default;

void Projection::set_limit_hint(std::uint64_t limit) {
  limit_hint_ = std::min(limit_hint_, limit);
  if (!distinct_ && where_ == nullptr) input_->set_limit_hint(limit);
}

std::optional<frame::Row> Projection::next(const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  if (!prepared_) prepare(layout);
  if (copy_map_) {
    auto input = input_->next(graph, layout);
    if (!input || copy_map_->empty()) return input;
    if (in_place_ && input->size() == layout.size()) {
      for (std::size_t s : cleared_slots_) {
        if (!(*input)[s].is_null()) (*input)[s] = frame::SlotValue();
      }
      return input;
    }
    frame::Row row = frame::acquire_row(layout.size());
    for (auto [source, target] : *copy_map_) row[target] = (*input)[source].clone();
    return row;
  }
  while (true) {
    while (position_ < pending_.size()) {
      frame::Row row = std::move(pending_[position_++]);
      // Pooled blocks come without duplicates.
      if (distinct_ && !shared_ && !seen_.first_time(row)) continue;
      return row;
    }
    if (input_done_) return std::nullopt;
    if (!pool_chosen_) {
      choose_pool(graph, layout);
      if (input_done_) return std::nullopt;
    }
    pending_ = shared_ ? project_block(graph, layout) : project_chunk(graph, layout);
    position_ = 0;
  }
}

std::size_t Projection::next_block(const core::GraphAccess& graph,
                                   const frame::FrameLayout& layout, std::vector<frame::Row>& out,
                                   std::size_t max) {
  if (!shared_) return PhysicalOperator::next_block(graph, layout, out, max);
  std::size_t taken = 0;
  while (taken < max) {
    if (position_ == pending_.size()) {
      if (input_done_) break;
      pending_ = project_block(graph, layout);
      position_ = 0;
      continue;
    }
    if (out.empty() && position_ == 0 && pending_.size() <= max) {
      // The whole block at once.
      taken = pending_.size();
      out.swap(pending_);
      pending_.clear();
      continue;
    }
    const std::size_t n = std::min(max - taken, pending_.size() - position_);
    reserve_more(out, n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(pending_[position_ + i]));
    position_ += n;
    taken += n;
  }
  return taken;
}

std::optional<std::size_t> Projection::next_records(
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const std::optional<std::size_t>> column_slots, RecordBlock& out) {
  if (!shared_) return std::nullopt;
  out.width = column_slots.size();
  const std::size_t before = out.count;
  try {
    if (position_ < pending_.size()) {
      // The rest of a block pulled as rows before: made into records on the pool as well.
      const std::size_t n = pending_.size() - position_;
      const std::size_t width = out.width;
      CypherValue* const first = out.grow(n);
      run_walk_chunks(shared_.get(), n, walk_chunk_count(n),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                          if (i + frame::kRowsAhead < end) {
                            frame::prefetch_row(pending_[position_ + i + frame::kRowsAhead]);
                          }
                          place_row_record(std::move(pending_[position_ + i]), column_slots,
                                           *shared_, first + i * width);
                        }
                      });
      std::vector<frame::Row>().swap(pending_);
      position_ = 0;
      return n;
    }
    // A block whose rows were all met before gives none: the next one is taken then.
    while (out.count == before && !input_done_) project_block(graph, layout, &column_slots, &out);
  } catch (...) {
    out.count = before;  // a block that failed gives none of its records
    throw;
  }
  return out.count - before;
}

std::size_t Projection::expected_rows() const {
  if (!shared_) return 0;
  return pending_.size() - position_ + (input_done_ ? 0 : input_->expected_rows());
}

void Projection::choose_pool(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  pool_chosen_ = true;
  // Only a consumer that takes every row pays for whole blocks.
  if (columns_.empty() || limit_hint_ != ~std::uint64_t{0}) return;
  if (tbb::this_task_arena::max_concurrency() < 2) return;
  core::GraphAccess* base = const_cast<core::GraphAccess&>(graph).base_access();
  if (base == nullptr) return;
  peeked_ = input_->next(graph, layout);
  if (!peeked_) {
    input_done_ = true;
    return;
  }
  if (input_->expected_rows() + 1 < kPooledRows) return;
  shared_ = std::make_unique<MorselView>(*base);
  // A few filters per worker, so that a filter's share of the rows stays even.
  if (distinct_) filters_.resize(2 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
}

std::vector<frame::Row> Projection::project_block(
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const std::optional<std::size_t>>* record_slots, RecordBlock* records) {
  // Enough rows that every worker gets a few ranges of them.
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t size = std::max<std::size_t>(kPooledRows, threads * 8192);
  std::vector<frame::Row>& block = block_rows_;
  block.clear();
  block.reserve(size);
  if (peeked_) {
    block.push_back(std::move(*peeked_));
    peeked_.reset();
  }
  const std::size_t wanted = size - block.size();
  if (input_->next_block(graph, layout, block, wanted) < wanted) input_done_ = true;
  eval::check_query_limits();
  g_pooled_blocks.fetch_add(1, std::memory_order_relaxed);
  if (record_slots != nullptr) g_record_blocks.fetch_add(1, std::memory_order_relaxed);
  const std::size_t ranges = walk_chunk_count(block.size());
  const std::size_t parts = filters_.size();
  std::vector<std::vector<frame::Row>> projected(ranges);
  // DISTINCT: per range and filter, the range's rows that filter takes; per range, its rows kept
  // and what the filters need of them, taken while the range's worker has them at hand.
  std::vector<std::vector<std::uint32_t>>& to_filter = to_filter_;
  std::vector<std::vector<std::uint8_t>>& kept = kept_;
  std::vector<std::vector<eval::RowDistinctFilter::Probe>>& probes = probes_;
  to_filter.resize(distinct_ ? ranges * parts : 0);
  for (std::vector<std::uint32_t>& list : to_filter) list.clear();
  kept.resize(distinct_ ? ranges : 0);
  probes.resize(distinct_ ? ranges : 0);
  const auto project_range = [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<frame::Row>& out = projected[c];
    // The range's input rows may become its output rows: no row is made or freed then.
    std::vector<frame::Row> input(std::make_move_iterator(block.begin() + begin),
                                  std::make_move_iterator(block.begin() + end));
    // Duplicates are dropped by the shared filters below, which see every row of the range.
    out = operators::project_rows(input, columns_, false, where_, *shared_, layout, nullptr,
                                  &input);
    // The input rows not taken over go back to this worker's pool.
    for (frame::Row& row : input) row.recycle();
    if (!distinct_) return;
    kept[c].assign(out.size(), 0);
    probes[c].resize(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      to_filter[c * parts + eval::row_key_hash(out[k]) % parts].push_back(
          static_cast<std::uint32_t>(k));
      probes[c][k] = eval::RowDistinctFilter::probe(out[k]);
    }
  };
  run_walk_chunks(shared_.get(), block.size(), ranges, project_range);
  if (distinct_) {
    // A row already met in a range or block before is dropped.
    run_walk_chunks(parts, parts, [&](std::size_t, std::size_t first, std::size_t last) {
      for (std::size_t f = first; f < last; ++f) {
        for (std::size_t c = 0; c < ranges; ++c) {
          for (const std::uint32_t k : to_filter[c * parts + f]) {
            kept[c][k] = filters_[f].first_time(probes[c][k], projected[c][k]) ? 1 : 0;
          }
        }
      }
    });
  }
  // The rows of every range, one range after another.
  std::vector<std::size_t> at(ranges + 1, 0);
  for (std::size_t c = 0; c < ranges; ++c) {
    const std::size_t n = distinct_ ? static_cast<std::size_t>(std::count(
                                          kept[c].begin(), kept[c].end(), std::uint8_t{1}))
                                    : projected[c].size();
    at[c + 1] = at[c] + n;
  }
  std::vector<frame::Row> out(record_slots == nullptr ? at[ranges] : 0);
  CypherValue* const first_value = record_slots != nullptr ? records->grow(at[ranges]) : nullptr;
  const auto place_ranges = [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      std::size_t to = at[c];
      for (std::size_t k = 0; k < projected[c].size(); ++k) {
        if (distinct_ && kept[c][k] == 0) continue;
        if (record_slots != nullptr) {
          place_row_record(std::move(projected[c][k]), *record_slots, *shared_,
                           first_value + (to++) * records->width);
        } else {
          out[to++] = std::move(projected[c][k]);
        }
      }
      // Dropped rows go back to this worker's pool.
      std::vector<frame::Row>().swap(projected[c]);
    }
  };
  run_walk_chunks(shared_.get(), ranges, ranges, place_ranges);
  return out;
}

std::vector<frame::Row> Projection::project_chunk(const core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout) {
  // Chunks start small, so that a LIMIT above is answered after a few input rows, and grow so
  // that a long stream is projected in batches.
  std::vector<frame::Row> chunk;
  chunk.reserve(chunk_size_);
  if (peeked_) {
    chunk.push_back(std::move(*peeked_));
    peeked_.reset();
  }
  while (chunk.size() < chunk_size_) {
    auto row = input_->next(graph, layout);
    if (!row) {
      input_done_ = true;
      break;
    }
    chunk.push_back(std::move(*row));
  }
  chunk_size_ = std::min<std::size_t>(chunk_size_ * 2, kMaxChunk);
  eval::check_query_limits();
  if (!columns_.empty()) {
    memo_.count_rows(chunk.size());
    return operators::project_rows(chunk, columns_, false, where_, graph, layout, &memo_, &chunk);
  }
  if (where_ == nullptr) return chunk;
  std::vector<frame::Row> kept;
  for (frame::Row& row : chunk) {
    if (eval::condition_truth(eval::eval_expr(*where_, row, graph, layout)).value_or(false)) {
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

bool Unwind::start_range(const frame::Row& input, const core::GraphAccess& graph,
                         const frame::FrameLayout& layout) {
  if (!list_is_range_) {
    const auto* call = list_->as<ast::FunctionCall>();
    const functions::Builtin* f = call != nullptr && !call->distinct
                                      ? functions::find_builtin(call->name)
                                      : nullptr;
    list_is_range_ = f != nullptr && f->name == "range" &&
                     (call->args.size() == 2 || call->args.size() == 3);
  }
  if (!*list_is_range_) return false;
  const auto& args = list_->as<ast::FunctionCall>()->args;
  std::int64_t bounds[3] = {0, 0, 1};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const CypherValue v = eval::eval_expr(args[i], input, graph, layout);
    if (!v.is(ValueKind::Integer)) return false;
    bounds[i] = v.as_int();
  }
  const auto [start, end, step] = bounds;
  if (step == 0) return false;
  const unsigned __int128 count = functions::range_length(start, end, step);
  // A range is at most 2^64 values long; more than 2^64 - 1 is beyond any statement's time.
  range_left_ = count > std::numeric_limits<std::uint64_t>::max()
                    ? std::numeric_limits<std::uint64_t>::max()
                    : static_cast<std::uint64_t>(count);
  range_taken_ = 0;
  range_next_ = start;
  range_step_ = step;
  return true;
}

std::optional<frame::Row> Unwind::next(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  if (!alias_slot_) alias_slot_ = required_slot(layout, alias_);
  while (true) {
    if (range_left_ > 0) {
      if (++range_taken_ % eval::kStepsPerDeadlineTest == 0) {
        eval::count_steps(eval::kStepsPerDeadlineTest);
      }
      const std::int64_t value = range_next_;
      // The last value may sit at the edge of the 64-bit range; the next step is never taken then.
      if (--range_left_ > 0) range_next_ += range_step_;
      frame::Row row = frame::clone_row(current_->slots());
      row[*alias_slot_] = frame::slot_from_value(CypherValue::integer(value));
      return row;
    }
    if (borrowed_ != nullptr) {
      if (position_ < borrowed_->size()) {
        frame::Row row = frame::clone_row(current_->slots());
        const CypherValue& element = (*borrowed_)[position_++];
        row[*alias_slot_] = read_in_place_ ? frame::slot_borrowing(element)
                                           : frame::slot_from_value(element.clone());
        return row;
      }
      borrowed_ = nullptr;
    }
    if (position_ < pending_.size()) {
      CypherValue element = std::move(pending_[position_++]);
      frame::Row row = frame::clone_row(current_->slots());
      row[*alias_slot_] = frame::slot_from_value(std::move(element));
      return row;
    }
    auto input = input_->next(graph, layout);
    if (!input) return std::nullopt;
    pending_.clear();
    position_ = 0;
    if (start_range(*input, graph, layout)) {
      current_ = std::move(input);
      continue;
    }
    if (const auto* parameter = list_->as<ast::Parameter>()) {
      const CypherValue* value = eval::find_query_parameter(parameter->name, parameter->value_hint);
      if (value != nullptr && value->is(ValueKind::List)) {
        borrowed_ = &value->as_list();
        // The statement's parameters outlive its rows; a parallel worker's copy of them does not.
        const eval::QueryContext* context = eval::current_query_context();
        read_in_place_ = context != nullptr && !context->worker;
        current_ = std::move(input);
        current_held_.clear();
        for (std::size_t s = 0; s < current_->size(); ++s) {
          if (!(*current_)[s].is_null()) current_held_.push_back(s);
        }
        continue;
      }
    }
    CypherValue list;
    const auto* var = list_->as<ast::Variable>();
    std::optional<std::size_t> var_slot = var != nullptr ? layout.slot_of(*var) : std::nullopt;
    if (consume_ && var_slot) {
      frame::SlotValue taken = std::move((*input)[*var_slot]);
      list = frame::slot_to_value(taken);
    } else {
      list = eval::eval_expr(*list_, *input, graph, layout);
    }
    if (list.is_null()) continue;
    pending_.clear();
    if (list.is(ValueKind::List)) {
      pending_ = std::move(list.as_list());
    } else {
      pending_.push_back(std::move(list));
    }
    position_ = 0;
    current_ = std::move(input);
  }
}

std::size_t Unwind::next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                               std::vector<frame::Row>& out, std::size_t max) {
  if (!alias_slot_) alias_slot_ = required_slot(layout, alias_);
  std::size_t taken = 0;
  while (taken < max) {
    if (range_left_ == 0 && borrowed_ != nullptr && position_ < borrowed_->size()) {
      // A row of nulls from the pool, then the input row's values and the element.
      const std::size_t n = std::min(max - taken, borrowed_->size() - position_);
      const std::span<const frame::SlotValue> input = current_->slots();
      reserve_more(out, n);
      for (std::size_t k = 0; k < n; ++k) {
        frame::Row row = frame::acquire_row(input.size());
        for (const std::size_t s : current_held_) row[s].assign_clone(input[s]);
        const CypherValue& element = (*borrowed_)[position_++];
        row[*alias_slot_] = read_in_place_ ? frame::slot_borrowing(element)
                                           : frame::slot_from_value(element.clone());
        out.push_back(std::move(row));
      }
      taken += n;
      continue;
    }
    auto row = next(graph, layout);
    if (!row) break;
    out.push_back(std::move(*row));
    ++taken;
  }
  return taken;
}

std::vector<frame::Row> Union::compute_rows(const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  std::vector<frame::Row> rows;
  for (OperatorPtr& branch : branches_) {
    std::vector<frame::Row> more = drain_operator(*branch, graph, layout);
    branch.reset();
    if (rows.empty()) {
      rows = std::move(more);
    } else {
      rows.reserve(rows.size() + more.size());
      for (frame::Row& row : more) rows.push_back(std::move(row));
    }
  }
  if (!all_) rows = eval::distinct_rows(std::move(rows));
  return rows;
}

}  // namespace lumivale::cypher::operators
