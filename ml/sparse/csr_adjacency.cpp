#include "ml/sparse/csr_adjacency.h"

#include <string>

#include "ml/error.h"

namespace lumivale::ml {
namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw MlError(ErrorKind::InvalidInput, "invalid adjacency: " + why);
}

}  // namespace

void check_adjacency(const CsrAdjacency& a) {
  const auto& off = a.row_offsets;
  if (a.rows >= std::uint64_t{0xFFFFFFFF})
    refuse(std::to_string(a.rows) + " rows do not fit 32-bit column indices");
  if (off.size() != a.rows + 1)
    refuse(std::to_string(a.rows) + " rows need " + std::to_string(a.rows + 1) +
           " row offsets, found " + std::to_string(off.size()));
  if (a.values.size() != a.col_indices.size())
    refuse(std::to_string(a.col_indices.size()) + " column indices but " +
           std::to_string(a.values.size()) + " values");
  if (off[0] != 0) refuse("the first row offset is " + std::to_string(off[0]) + ", not 0");
  for (std::uint64_t r = 0; r < a.rows; ++r) {
    if (off[r + 1] < off[r])
      refuse("row offsets decrease at row " + std::to_string(r) + " (" + std::to_string(off[r]) +
             " then " + std::to_string(off[r + 1]) + ")");
  }
  if (off[a.rows] != a.col_indices.size())
    refuse("the last row offset is " + std::to_string(off[a.rows]) + " but there are " +
           std::to_string(a.col_indices.size()) + " stored entries");
  for (std::size_t k = 0; k < a.col_indices.size(); ++k) {
    if (a.col_indices[k] >= a.rows)
      refuse("entry " + std::to_string(k) + " has column " + std::to_string(a.col_indices[k]) +
             ", not below the row count " + std::to_string(a.rows));
  }
}

CsrAdjacency transposed(const CsrAdjacency& a) {
  CsrAdjacency t;
  t.rows = a.rows;
  t.row_offsets.assign(a.rows + 1, 0);
  for (auto c : a.col_indices) ++t.row_offsets[c + 1];
  for (std::uint64_t r = 0; r < a.rows; ++r) t.row_offsets[r + 1] += t.row_offsets[r];
  t.col_indices.resize(a.col_indices.size());
  t.values.resize(a.values.size());
  std::vector<std::uint32_t> next(t.row_offsets.begin(), t.row_offsets.end() - 1);
  for (std::uint64_t r = 0; r < a.rows; ++r) {
    for (auto k = a.row_offsets[r]; k < a.row_offsets[r + 1]; ++k) {
      const auto slot = next[a.col_indices[k]]++;
      t.col_indices[slot] = static_cast<std::uint32_t>(r);
      t.values[slot] = a.values[k];
    }
  }
  return t;
}

}  // namespace lumivale::ml
