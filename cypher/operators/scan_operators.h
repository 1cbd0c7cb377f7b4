// The operators that start a row stream: the node scan (all nodes, or the nodes of one label, or
// the seed ids a parallel pipeline placed for it) and the single empty row every query part
// starts from.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/executor/scan_filter_project.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class AllNodesScan final : public PhysicalOperator {
 public:
  // The names must outlive the operator (they live in the plan).
  AllNodesScan(std::string_view variable, std::optional<std::string_view> label)
      : variable_(variable), label_(label) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  std::string_view variable_;
  std::optional<std::string_view> label_;
  std::optional<std::vector<std::uint64_t>> ids_;
  std::size_t slot_ = 0;
  std::size_t position_ = 0;
};

// The fused scan: all rows computed on the first pull.
class ScanFilterProject final : public BufferedOperator {
 public:
  explicit ScanFilterProject(executor::ScanFilterProjectSpec spec) : spec_(spec) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override {
    return executor::scan_filter_project(spec_, graph, layout);
  }

 private:
  executor::ScanFilterProjectSpec spec_;
};

class EmptyRow final : public PhysicalOperator {
 public:
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  bool done_ = false;
};

}  // namespace lumivale::cypher::operators
