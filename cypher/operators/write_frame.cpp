#include "cypher/operators/write_frame.h"

#include "core/graph/graph_access.h"
#include "cypher/frame/value_map.h"

namespace lumivale::cypher::operators {

std::vector<frame::Row> WriteOperator::compute_rows(const core::GraphAccess& graph,
                                                    const frame::FrameLayout& layout) {
  return graph_call([&] {
    std::vector<frame::Row> rows;
    if (input_ && batch_rows_ != SIZE_MAX) {
      rows = drain_operator(*input_, graph, layout, batch_rows_);
      if (rows.size() < batch_rows_) input_.reset();
    } else if (input_) {
      OperatorPtr input = std::move(input_);
      rows = drain_operator(*input, graph, layout);
    }
    std::vector<frame::Row> written = write_rows(std::move(rows), writable_view(graph), layout);
    if (drop_rows_) written.clear();
    return written;
  });
}

core::GraphAccess& writable_view(const core::GraphAccess& graph) {
  return const_cast<core::GraphAccess&>(graph);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

void count_change(std::uint64_t eval::QueryStatistics::*counter, std::uint64_t n) {
  if (auto* stats = eval::query_statistics()) stats->*counter += n;
}

eval::BindingMap row_environment(const frame::Row& row, const frame::FrameLayout& layout) {
  const auto& names = layout.names();
  if (row.size() < names.size()) {
    return frame::row_to_value_map(row, std::span(names).first(row.size()));
  }
  return frame::row_to_value_map(row, names);
}

void bind_value(frame::Row& row, const frame::FrameLayout& layout, std::string_view name,
                CypherValue value) {
  auto slot = layout.slot_of(name);
  if (slot && *slot < row.size()) row[*slot] = frame::slot_from_value(std::move(value));
}

}  // namespace lumivale::cypher::operators
