// The graph operand of the models: a square adjacency in compressed-sparse-row form, row r and
// column c standing for nodes r and c in the training graph's node order.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivale::ml {

struct CsrAdjacency {
  std::vector<std::uint32_t> row_offsets;  // rows + 1 entries, from 0 up to the entry count
  std::vector<std::uint32_t> col_indices;  // one per stored entry
  std::vector<float> values;               // one per stored entry
  std::uint64_t rows = 0;

  std::uint64_t entries() const { return col_indices.size(); }
  // Stored entries of row r (self-loop included): the degree the feature steps read.
  std::uint32_t degree(std::uint64_t r) const { return row_offsets[r + 1] - row_offsets[r]; }
};

// Refuses, with MlError "invalid adjacency: " + the first broken rule, an adjacency whose offsets
// are not rows + 1 non-decreasing values from 0 to the entry count, whose column and value lists
// differ in length, or that holds a column at or past `rows`. Every product checks its operand,
// so a broken adjacency never indexes outside its feature matrix.
void check_adjacency(const CsrAdjacency& a);

// Aᵀ in the same form; the entries of each row of the result (a column of A) come in ascending
// row order of A, entries of one row of A in their stored order. A must be valid.
CsrAdjacency transposed(const CsrAdjacency& a);

}  // namespace lumivale::ml
