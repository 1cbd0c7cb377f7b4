#include "ml/pipeline/split.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "ml/error.h"
#include "ml/rng/chacha12.h"

namespace lumivale::ml {
namespace {

// The shortest text that reads back as the same float.
std::string float_text(float v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

bool is_fraction(float f) { return f >= 0.0f && f <= 1.0f; }  // false for NaN

}  // namespace

std::vector<std::uint32_t> labelled_nodes(const std::vector<std::int32_t>& labels) {
  if (labels.size() > std::numeric_limits<std::uint32_t>::max())
    throw MlError(ErrorKind::InvalidInput, std::to_string(labels.size()) + " nodes do not fit 32-bit indices");
  std::vector<std::uint32_t> out;
  out.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] >= 0) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

void seeded_shuffle(std::vector<std::uint32_t>& items, std::uint64_t seed) {
  if (items.size() < 2) return;
  ChaCha rng = ChaCha::from_seed(seed);
  // The draws depend only on the generator and the position, not on the items, so they are made
  // a batch ahead: each swap partner can then be fetched from memory before it is needed, a list
  // of millions being far larger than the caches. items.size() fits 32 bits: the items are node
  // numbers of a graph with 32-bit rows.
  constexpr std::size_t kBatch = 256, kAhead = 16;
  std::uint32_t partner[kBatch];
  for (std::size_t start = 0; start < items.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, items.size() - start);
    for (std::size_t t = 0; t < count; ++t) partner[t] = rng.below(static_cast<std::uint32_t>(start + t + 1));
    for (std::size_t t = 0; t < count; ++t) {
      if (t + kAhead < count) __builtin_prefetch(&items[partner[t + kAhead]], 1);
      std::swap(items[start + t], items[partner[t]]);
    }
  }
}

std::uint64_t split_count(std::uint64_t labelled, float fraction) {
  const float product = static_cast<float>(labelled) * fraction;
  if (std::isnan(product) || product <= 0.0f) return 0;
  if (product >= 0x1p64f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

SplitSizes split_sizes(std::uint64_t labelled, float train_fraction, float validation_fraction) {
  const SplitSizes sizes{split_count(labelled, train_fraction), split_count(labelled, validation_fraction)};
  if (!is_fraction(train_fraction) || !is_fraction(validation_fraction) || sizes.train > labelled ||
      sizes.validation > labelled - sizes.train)
    throw MlError(ErrorKind::InvalidInput, "split fractions must lie in [0, 1] and add up to at most 1 (train " +
                                               float_text(train_fraction) + ", validation " +
                                               float_text(validation_fraction) + ")");
  return sizes;
}

SplitMasks seeded_split(const std::vector<std::int32_t>& labels, std::uint64_t seed, float train_fraction,
                        float validation_fraction) {
  std::vector<std::uint32_t> order = labelled_nodes(labels);
  const SplitSizes sizes = split_sizes(order.size(), train_fraction, validation_fraction);
  seeded_shuffle(order, seed);
  SplitMasks m;
  m.train.assign(labels.size(), 0);
  m.val.assign(labels.size(), 0);
  m.test.assign(labels.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto& mask = k < sizes.train ? m.train : k < sizes.train + sizes.validation ? m.val : m.test;
    mask[order[k]] = 1;
  }
  return m;
}

}  // namespace lumivale::ml
