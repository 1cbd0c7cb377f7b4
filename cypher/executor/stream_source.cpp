// Pulling rows out of each execution form.
#include "cypher/executor/stream_source.h"

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"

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
    std::size_t n = (*pipeline)->remaining_ids();
    for (std::size_t b = batch_; b < window_.size(); ++b) n += window_[b].size();
    return n;
  }
  if (const auto* root = std::get_if<operators::OperatorPtr>(&execution_)) {
    return *root ? (*root)->expected_rows() : 0;
  }
  return known_rows();
}

std::optional<frame::Row> StreamSource::next_row(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (auto* rows = std::get_if<std::vector<frame::Row>>(&execution_)) {
    if (row_ >= rows->size()) {
      std::vector<frame::Row>().swap(*rows);
      return std::nullopt;
    }
    return std::move((*rows)[row_++]);
  }
  if (auto* batches = std::get_if<RowBatches>(&execution_)) return next_of(*batches, batch_, row_);
  if (auto* pipeline = std::get_if<std::unique_ptr<BatchedMorsels>>(&execution_)) {
    while (*pipeline) {
      if (auto row = next_of(window_, batch_, row_)) return row;
      core::GraphAccess* sync = const_cast<core::GraphAccess&>(graph).base_access();
      if (sync == nullptr) throw CypherError::runtime("BatchedMorsels requires sync graph");
      auto window = run_batch(**pipeline, *sync);
      if (!window || window->empty()) {
        pipeline->reset();  // the pipeline stops counting as live once used up
        break;
      }
      window_ = std::move(*window);
      batch_ = 0;
      row_ = 0;
    }
    return std::nullopt;
  }
  auto& root = std::get<operators::OperatorPtr>(execution_);
  if (!root) return std::nullopt;
  auto row = root->next(graph, layout);
  if (!row) root.reset();
  return row;
}

}  // namespace lumivale::cypher::executor
