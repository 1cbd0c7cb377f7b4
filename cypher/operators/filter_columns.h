// The integer properties a compiled filter reads, read for a batch of scanned nodes at a time in
// storage order, so the filter finds them without looking each node up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/operators/scan_filter_project.h"

namespace lumivale::cypher::operators {

// The integer properties a filter program reads, read for kScanBatch scanned nodes at a time in
// storage order, so the filter finds them without looking each node up. Off when a key is
// unknown to the graph or the first batch holds no integer at all.
struct FilterColumns {
  std::vector<std::uint32_t> keys;  // one per program key name
  std::vector<std::int64_t> ints;
  std::vector<std::uint8_t> present;
  std::size_t begin = 0, end = 0;  // the ids (by index) read
  bool on = false;
  bool decided = false;
  bytecode::NodeColumns cell;

  void start(const bytecode::Program& program, const core::GraphAccess& graph) {
    for (const std::string& name : program.key_names()) {
      const std::optional<std::uint32_t> key = graph.interner().lookup(name);
      if (!key) return;
      keys.push_back(*key);
    }
    on = !keys.empty();
    ints.resize(keys.size() * kScanBatch);
    present.resize(keys.size() * kScanBatch);
  }

  // The columns of ids[i], none when off.
  const bytecode::NodeColumns* at(std::span<const std::uint64_t> ids, std::size_t i,
                                  const core::GraphAccess& graph) {
    if (!on) return nullptr;
    const std::size_t m = keys.size();
    if (i < begin || i >= end) {
      begin = i;
      end = std::min(ids.size(), i + kScanBatch);
      const std::size_t cells = (end - begin) * m;
      std::fill_n(present.begin(), cells, std::uint8_t{0});
      graph.node_property_columns(ids.subspan(begin, end - begin), keys,
                                  std::span(ints).first(cells), std::span(present).first(cells));
      if (!decided) {
        decided = true;
        on = std::find(present.begin(), present.begin() + cells, core::kPresentInt) !=
             present.begin() + cells;
        if (!on) return nullptr;
      }
    }
    const std::size_t at = (i - begin) * m;
    cell = {ids[i], ints.data() + at, present.data() + at};
    return &cell;
  }
};

}  // namespace lumivale::cypher::operators
