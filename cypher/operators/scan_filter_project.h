// The fused node scan: scan all nodes (or one label's), keep those passing a predicate and
// project the items, reading the scanned node's properties in batches of 1024 and integer
// columns as raw integers when every item is such a property.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

inline constexpr std::size_t kScanBatch = 1024;

struct ScanFilterProjectSpec {
  std::string_view variable;
  std::optional<std::string_view> label;
  const ast::Expr* filter = nullptr;
  std::span<const ast::ProjectionItem> items;
  bool distinct = false;
  std::optional<std::uint64_t> limit;  // at least 1 when present
};

// The fused scan run in steps: the constructor scans and filters (every evaluation error surfaces
// there), then rows are built a batch at a time so that a consumer releasing each row keeps the row
// pool warm instead of holding every row at once. DISTINCT and the routes that evaluate items
// compute every row in the constructor.
class ScanFilterProjectCursor {
 public:
  // `spec`'s names and expressions, `graph` and `layout` must outlive the cursor.
  ScanFilterProjectCursor(const ScanFilterProjectSpec& spec, const core::GraphAccess& graph,
                          const frame::FrameLayout& layout);
  ScanFilterProjectCursor(ScanFilterProjectCursor&&) noexcept;
  ScanFilterProjectCursor& operator=(ScanFilterProjectCursor&&) noexcept;
  ~ScanFilterProjectCursor();

  // Appends the next rows in scan order; false, appending nothing, at the end. Graph errors
  // pass through as CypherError.
  bool next_batch(const core::GraphAccess& graph, std::vector<frame::Row>& out);
  // Rows not yet appended.
  std::size_t rows_left() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The output rows (all slots null but the items' columns), in scan order. Evaluation and graph
// errors pass through.
std::vector<frame::Row> scan_filter_project(const ScanFilterProjectSpec& spec,
                                            const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
