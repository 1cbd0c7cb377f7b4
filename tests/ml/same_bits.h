// What the ml suites share: two float matrices equal bit for bit.
#pragma once

#include <cstddef>
#include <cstring>

#include "ml/tensor/matrix.h"

namespace lumivale::ml::testing {

// An empty matrix may hold no storage at all: memcmp may not be handed its null pointer.
inline bool same_bits(const MatrixF& a, const MatrixF& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 ||
          std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<std::size_t>(a.size())) == 0);
}

}  // namespace lumivale::ml::testing
