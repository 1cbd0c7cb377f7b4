// The operators that start a row stream: the node scan (all nodes, or the nodes of one label, or
// the seed ids a parallel pipeline placed for it) and the single empty row every query part
// starts from.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/operators/physical_operator.h"
#include "cypher/operators/scan_filter_project.h"

namespace lumivale::cypher::operators {

class AllNodesScan final : public PhysicalOperator {
 public:
  // The names must outlive the operator (they live in the plan).
  AllNodesScan(std::string_view variable, std::optional<std::string_view> label)
      : variable_(variable), label_(label) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // When its rows bind their node in `slot`: the node ids of every row still to come, in order,
  // appended to `out` without a row each; it is not pulled again afterwards. False, with nothing
  // taken, when its rows bind another slot.
  bool take_node_ids(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                     std::size_t slot, std::vector<std::uint64_t>& out);

 private:
  void start(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  std::string_view variable_;
  std::optional<std::string_view> label_;
  std::optional<std::vector<std::uint64_t>> ids_;
  std::size_t slot_ = 0;
  std::size_t position_ = 0;
};

// The fused scan: scans and filters on the first pull (a failed first pull leaves nothing behind),
// then builds its rows a batch at a time as they are pulled.
class ScanFilterProject final : public PhysicalOperator {
 public:
  explicit ScanFilterProject(operators::ScanFilterProjectSpec spec) : spec_(spec) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  std::size_t expected_rows() const override;

 private:
  operators::ScanFilterProjectSpec spec_;
  std::optional<operators::ScanFilterProjectCursor> cursor_;
  std::vector<frame::Row> batch_;
  std::size_t position_ = 0;
};

class EmptyRow final : public PhysicalOperator {
 public:
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  bool done_ = false;
};

}  // namespace lumivale::cypher::operators
