// Sorting joined rows through the Sort operator, fed from a row list.
#include "cypher/operators/pipeline_par_sort.h"

#include "cypher/operators/sort_operator.h"

namespace lumivale::cypher::operators::pipeline_par {
namespace {

// Hands out the rows of a list, moving each out.
class RowListInput final : public PhysicalOperator {
 public:
  explicit RowListInput(std::vector<frame::Row> rows) : rows_(std::move(rows)) {}
  std::optional<frame::Row> next(const core::GraphAccess&, const frame::FrameLayout&) override {
    if (position_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[position_++]);
  }

 private:
  std::vector<frame::Row> rows_;
  std::size_t position_ = 0;
};

}  // namespace

void sort_rows(std::vector<frame::Row>& rows, std::span<const ast::SortItem> items,
               const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (rows.size() <= 1 || items.empty()) return;
  Sort sort(std::make_unique<RowListInput>(std::move(rows)), items);
  rows.clear();
  rows = drain_operator(sort, graph, layout);
}

}  // namespace lumivale::cypher::operators::pipeline_par
