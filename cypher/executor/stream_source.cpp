// Pulling rows out of each execution form.
#include "cypher/executor/stream_source.h"

#include "core/graph/graph_access.h"
#include "core/sync/striped_lock.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/result_record.h"

namespace lumivale::cypher::executor {
namespace {

using operators::pipeline_par::BatchedMorsels;
using operators::pipeline_par::RowBatches;

// The next row of `batches` from (batch, row) on, skipping emptied batches; releases each batch
// once it is read.
std::optional<frame::Row> next_of(RowBatches& batches, std::size_t& batch, std::size_t& row) {
  while (batch < batches.size()) {
    std::vector<frame::Row>& rows = batches[batch];
    if (row < rows.size()) return std::move(rows[row++]);
    std::vector<frame::Row>().swap(rows);
    ++batch;
    row = 0;
  }
  return std::nullopt;
}

}  // namespace

StreamSource::StreamSource(Execution execution) : execution_(std::move(execution)) {}

std::size_t StreamSource::known_rows() const {
  if (const auto* rows = std::get_if<std::vector<frame::Row>>(&execution_)) return rows->size();
  std::size_t n = 0;
  if (const auto* batches = std::get_if<RowBatches>(&execution_)) {
    for (const auto& batch : *batches) n += batch.size();
  }
  return n;
}

std::size_t StreamSource::expected_rows() const {
  if (const auto* pipeline = std::get_if<std::unique_ptr<BatchedMorsels>>(&execution_)) {
    if (!*pipeline) return 0;
    const std::size_t held = pipeline_encoded_ ? chunk_.ends.size()
                             : record_slots_   ? chunk_.records.size()
                                               : chunk_.rows.size();
    return (*pipeline)->remaining_ids() + (held - std::min(held, row_));
  }
  if (const auto* root = std::get_if<operators::OperatorPtr>(&execution_)) {
    return *root ? (*root)->expected_rows() : 0;
  }
  return known_rows();
}

void StreamSource::want_records(std::vector<std::optional<std::size_t>> column_slots) {
  if (auto* pipeline = std::get_if<std::unique_ptr<BatchedMorsels>>(&execution_)) {
    pipeline_records_ = *pipeline && (*pipeline)->build_records(column_slots);
  }
  record_slots_ = std::move(column_slots);
}

bool StreamSource::next_chunk(const core::GraphAccess& graph) {
  auto& pipeline = std::get<std::unique_ptr<BatchedMorsels>>(execution_);
  if (!pipeline) return false;
  core::GraphAccess* sync = const_cast<core::GraphAccess&>(graph).base_access();
  if (sync == nullptr) throw CypherError::runtime("BatchedMorsels requires sync graph");
  std::optional<operators::pipeline_par::ChunkOutput> chunk = pipeline->next_chunk(*sync);
  row_ = 0;
  if (!chunk) {
    chunk_ = {};
    pipeline.reset();  // the pipeline stops counting as live once used up
    return false;
  }
  chunk_ = std::move(*chunk);
  return true;
}

void StreamSource::want_encoded(operators::RowEncoder encoder) {
  if (auto* pipeline = std::get_if<std::unique_ptr<BatchedMorsels>>(&execution_)) {
    pipeline_encoded_ = *pipeline && (*pipeline)->build_encoded(encoder);
  }
  encoder_ = std::move(encoder);
}

std::size_t StreamSource::take_encoded(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout,
                                       std::vector<std::uint8_t>* out, std::size_t max_records,
                                       std::size_t until_bytes) {
  if (!encoder_) throw CypherError::runtime("internal error: encoded rows not asked for");
  std::size_t taken = 0;
  const auto room = [&] { return taken == 0 || out == nullptr || out->size() < until_bytes; };
  if (pipeline_encoded_) {
    while (taken < max_records && room()) {
      if (row_ >= chunk_.ends.size()) {
        if (!next_chunk(graph)) break;
        continue;
      }
      // As many of the chunk's rows as the limits let through, copied at once.
      const std::size_t first = row_;
      const std::size_t start = first == 0 ? 0 : chunk_.ends[first - 1];
      const std::size_t base = out ? out->size() : 0;
      std::size_t k = first;
      while (k < chunk_.ends.size() && taken + (k - first) < max_records) {
        const std::size_t before = base + (k == first ? 0 : chunk_.ends[k - 1] - start);
        if (out && (taken > 0 || k > first) && before >= until_bytes) break;
        ++k;
      }
      if (out) {
        out->insert(out->end(), chunk_.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    chunk_.bytes.begin() + static_cast<std::ptrdiff_t>(chunk_.ends[k - 1]));
      }
      taken += k - first;
      row_ = k;
    }
    return taken;
  }
  while (taken < max_records && room()) {
    std::optional<frame::Row> row = ahead_ ? std::exchange(ahead_, std::nullopt)
                                           : pull_row(graph, layout);
    if (!row) break;
    if (out) (*encoder_)(*row, graph, *out);
    ++taken;
    // The rows' reads share the reader's stripe: a waiting writer goes first.
    core::give_way_to_writers();
  }
  return taken;
}

bool StreamSource::has_more(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (!encoder_) throw CypherError::runtime("internal error: encoded rows not asked for");
  if (pipeline_encoded_) {
    while (row_ >= chunk_.ends.size()) {
      if (!next_chunk(graph)) return false;
    }
    return true;
  }
  if (!ahead_) ahead_ = pull_row(graph, layout);
  return ahead_.has_value();
}

std::optional<frame::Row> StreamSource::next_row(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (record_slots_ || encoder_) {
    throw CypherError::runtime("internal error: rows asked of a record stream");
  }
  return pull_row(graph, layout);
}

bool StreamSource::pulls_operators() const {
  return std::holds_alternative<operators::OperatorPtr>(execution_);
}

std::optional<std::size_t> StreamSource::next_pooled_records(
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const std::optional<std::size_t>> column_slots, operators::RecordBlock& out) {
  if (record_slots_ || encoder_) {
    throw CypherError::runtime("internal error: rows asked of a record stream");
  }
  auto* root = std::get_if<operators::OperatorPtr>(&execution_);
  if (root == nullptr || !*root) return std::nullopt;
  const std::optional<std::size_t> n = (*root)->next_records(graph, layout, column_slots, out);
  if (n && *n == 0) root->reset();
  return n;
}

bool StreamSource::take_rest_rows(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                  std::vector<frame::Row>& out) {
  if (record_slots_ || encoder_) {
    throw CypherError::runtime("internal error: rows asked of a record stream");
  }
  auto* root = std::get_if<operators::OperatorPtr>(&execution_);
  if (root == nullptr || !*root || !(*root)->take_rest(graph, layout, out, nullptr)) return false;
  root->reset();
  return true;
}

std::size_t StreamSource::next_rows(const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout,
                                    std::vector<frame::Row>& out, std::size_t max) {
  if (record_slots_ || encoder_) {
    throw CypherError::runtime("internal error: rows asked of a record stream");
  }
  if (auto* root = std::get_if<operators::OperatorPtr>(&execution_)) {
    if (!*root) return 0;
    const std::size_t n = (*root)->next_block(graph, layout, out, max);
    if (n < max) root->reset();
    return n;
  }
  std::size_t n = 0;
  while (n < max) {
    std::optional<frame::Row> row = pull_row(graph, layout);
    if (!row) break;
    out.push_back(std::move(*row));
    ++n;
  }
  return n;
}

std::optional<frame::Row> StreamSource::pull_row(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (auto* rows = std::get_if<std::vector<frame::Row>>(&execution_)) {
    if (row_ >= rows->size()) {
      std::vector<frame::Row>().swap(*rows);
      return std::nullopt;
    }
    return std::move((*rows)[row_++]);
  }
  if (auto* batches = std::get_if<RowBatches>(&execution_)) return next_of(*batches, batch_, row_);
  if (std::holds_alternative<std::unique_ptr<BatchedMorsels>>(execution_)) {
    while (true) {
      if (row_ < chunk_.rows.size()) return std::move(chunk_.rows[row_++]);
      if (!next_chunk(graph)) return std::nullopt;
    }
  }
  auto& root = std::get<operators::OperatorPtr>(execution_);
  if (!root) return std::nullopt;
  auto row = root->next(graph, layout);
  if (!row) root.reset();
  return row;
}

std::optional<Record> StreamSource::next_record(const core::GraphAccess& graph,
                                                const frame::FrameLayout& layout,
                                                eval::MemoryCharge& held) {
  if (!record_slots_) throw CypherError::runtime("internal error: records not asked for");
  if (pipeline_records_) {
    while (true) {
      if (row_ < chunk_.records.size()) return std::move(chunk_.records[row_++]);
      if (!next_chunk(graph)) return std::nullopt;
      held.add(chunk_.record_bytes);
    }
  }
  // The other forms (and a pipeline already read as rows) give rows: convert them here.
  std::optional<frame::Row> row = pull_row(graph, layout);
  if (!row) return std::nullopt;
  Record record = operators::row_record(std::move(*row), *record_slots_, graph);
  held.add(operators::record_bytes(record));
  return record;
}

}  // namespace lumivale::cypher::executor
