// Turns the platform layer's std::system_error into the store's Io error at the storage border,
// keeping the operating system's error code (and so its message).
#pragma once

#include <system_error>
#include <utility>

#include "core/graph/graph_error.h"

namespace lumivale::core {

// Runs `f`, rethrowing a std::system_error as GraphError Io with the same code.
template <class F>
decltype(auto) with_io_errors(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::system_error& e) {
    throw GraphError(GraphError::Io{e.code()});
  }
}

}  // namespace lumivale::core
