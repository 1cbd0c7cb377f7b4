// The driver's split of the labelled nodes into training, validation and test nodes: the labelled
// node indices shuffled by a generator seeded from the pipeline's seed, then cut by the two
// fractions. One seed and one label list give one split on every run and every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ml/graph_features/preparation.h"

namespace lumivale::ml {

// Indices of the nodes with a label of 0 or more, ascending.
std::vector<std::uint32_t> labelled_nodes(const std::vector<std::int32_t>& labels);

// Forward Fisher–Yates with ChaCha12 from the seed (ChaCha::from_seed): position i, from 0 to
// the last, swapped with a position drawn from [0, i] by ChaCha::below(i + 1), one draw per
// position.
void seeded_shuffle(std::vector<std::uint32_t>& items, std::uint64_t seed);

// trunc(float(labelled) × fraction): a negative or NaN product 0, one past the 64-bit range the
// largest count.
std::uint64_t split_count(std::uint64_t labelled, float fraction);

struct SplitSizes {
  std::uint64_t train = 0, validation = 0;
};

// The two counts; MlError (InvalidInput) "split fractions must lie in [0, 1] and add up to at most
// 1 (train F, validation F)" for a fraction outside [0, 1] or NaN, or counts that together pass
// the labelled nodes.
SplitSizes split_sizes(std::uint64_t labelled, float train_fraction, float validation_fraction);

// The masks (one byte per label, 1 = member): the first T shuffled labelled nodes train, the next
// V validate, the rest test; an unlabelled node is in none.
SplitMasks seeded_split(const std::vector<std::int32_t>& labels, std::uint64_t seed, float train_fraction,
                        float validation_fraction);

}  // namespace lumivale::ml
