// Small helpers shared by the index, constraint and statistics tests.
#pragma once

#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_key.h"

namespace lumivale::core::testing {

inline IndexKey I(std::int64_t v) { return IndexKey(IndexKey::Data(v)); }
inline IndexKey F(double v) { return IndexKey(IndexKey::Data(v)); }
inline IndexKey B(bool v) { return IndexKey(IndexKey::Data(v)); }
inline IndexKey S(std::string v) { return IndexKey(IndexKey::Data(std::move(v))); }

// The what() text of the GraphError `f` throws, or "no error".
template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const GraphError& e) {
    return e.what();
  }
  return "no error";
}

inline std::uint64_t node(GraphStore& s, std::vector<std::string> labels, PropertyMap props = {}) {
  return s.create_node(labels, std::move(props));
}

}  // namespace lumivale::core::testing
