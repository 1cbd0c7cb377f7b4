// Helpers of the operator suites: a scripted input operator that counts pulls and records limit
// hints, draining an operator, and rendering slots as value text so cases fit one table row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::testing {

// Hands out the given rows in order, optionally failing at one pull.
class ScriptedInput final : public operators::PhysicalOperator {
 public:
  explicit ScriptedInput(std::vector<frame::Row> rows, std::uint64_t* pulls = nullptr,
                         std::optional<std::uint64_t>* hint = nullptr)
      : rows_(std::move(rows)), pulls_(pulls), hint_(hint) {}
  std::optional<frame::Row> next(const core::GraphAccess&, const frame::FrameLayout&) override {
    if (pulls_ != nullptr) ++*pulls_;
    if (position_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[position_++]);
  }
  void set_limit_hint(std::uint64_t limit) override {
    if (hint_ != nullptr) *hint_ = limit;
  }

 private:
  std::vector<frame::Row> rows_;
  std::size_t position_ = 0;
  std::uint64_t* pulls_;
  std::optional<std::uint64_t>* hint_;
};

// Rows of `layout` whose slot `slot` holds each value in turn (other slots null).
inline std::vector<frame::Row> rows_of(const frame::FrameLayout& layout, std::size_t slot,
                                       std::vector<CypherValue> values) {
  std::vector<frame::Row> rows;
  for (CypherValue& v : values) {
    frame::Row row = frame::acquire_row(layout.size());
    row[slot] = frame::slot_from_value(std::move(v));
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::vector<frame::Row> drain(operators::PhysicalOperator& op,
                                     const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
  return operators::drain_operator(op, graph, layout);
}

// The value text of one slot of every row.
inline std::vector<std::string> column(const std::vector<frame::Row>& rows, std::size_t slot) {
  std::vector<std::string> out;
  for (const frame::Row& row : rows)
    out.push_back(debug_value_text(frame::slot_to_value(row[slot])));
  return out;
}

}  // namespace lumivale::cypher::testing
