#include "algorithms/framework/neighbour_sums.h"

#include <algorithm>
#include <array>

namespace lumivale::algorithms {

NeighbourSums::NeighbourSums(const CsrView& csr)
    : offsets_(csr.offsets.data()),
      neighbours_(csr.neighbours.data()),
      bound_(csr.offsets.empty() ? 0 : csr.offsets.size() - 1),
      order_(static_cast<std::size_t>(bound_)),
      starts_(blocks() * (kClasses + 1)) {
  for (std::size_t b = 0; b < blocks(); ++b) {
    const std::uint64_t from = b * kBlock;
    const std::uint64_t to = std::min(bound_, from + kBlock);
    const auto class_of = [&](std::uint64_t v) {
      const std::uint64_t length = offsets_[v + 1] - offsets_[v];
      return static_cast<std::size_t>(std::min<std::uint64_t>(length, kGrouped + 1));
    };
    std::array<std::uint32_t, kClasses + 1> at{};
    for (std::uint64_t v = from; v < to; ++v) ++at[class_of(v) + 1];
    std::uint32_t* starts = starts_.data() + b * (kClasses + 1);
    starts[0] = static_cast<std::uint32_t>(from);
    for (std::size_t c = 0; c < kClasses; ++c) starts[c + 1] = starts[c] + at[c + 1];
    std::copy_n(starts, kClasses, at.begin());
    for (std::uint64_t v = from; v < to; ++v) order_[at[class_of(v)]++] = static_cast<std::uint32_t>(v);
    // The longer lists by length, so the four summed together end close to one another.
    const auto length_of = [&](std::uint32_t v) { return offsets_[v + 1] - offsets_[v]; };
    std::stable_sort(order_.begin() + starts[kGrouped + 1], order_.begin() + starts[kClasses],
                     [&](std::uint32_t a, std::uint32_t b) { return length_of(a) < length_of(b); });
  }
}

void NeighbourSums::sum_block(std::size_t b, const double* values, double* out) const {
  const std::uint64_t* offsets = offsets_;
  const std::uint32_t* neighbours = neighbours_;
  const std::uint32_t* order = order_.data();
  const std::uint32_t* starts = starts_.data() + b * (kClasses + 1);
  const auto plain = [&](std::uint32_t v) {
    double sum = 0;
    for (std::uint64_t e = offsets[v]; e < offsets[v + 1]; ++e) sum += values[neighbours[e]];
    out[v] = sum;
  };
  for (std::uint32_t i = starts[0]; i < starts[1]; ++i) out[order[i]] = 0.0;
  for (std::uint32_t length = 1; length <= kGrouped; ++length) {
    std::uint32_t i = starts[length];
    const std::uint32_t end = starts[length + 1];
    for (; i + 8 <= end; i += 8) {
      const std::uint32_t* v = order + i;
      const std::uint32_t* p0 = neighbours + offsets[v[0]];
      const std::uint32_t* p1 = neighbours + offsets[v[1]];
      const std::uint32_t* p2 = neighbours + offsets[v[2]];
      const std::uint32_t* p3 = neighbours + offsets[v[3]];
      const std::uint32_t* p4 = neighbours + offsets[v[4]];
      const std::uint32_t* p5 = neighbours + offsets[v[5]];
      const std::uint32_t* p6 = neighbours + offsets[v[6]];
      const std::uint32_t* p7 = neighbours + offsets[v[7]];
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        s0 += values[p0[k]];
        s1 += values[p1[k]];
        s2 += values[p2[k]];
        s3 += values[p3[k]];
        s4 += values[p4[k]];
        s5 += values[p5[k]];
        s6 += values[p6[k]];
        s7 += values[p7[k]];
      }
      out[v[0]] = s0;
      out[v[1]] = s1;
      out[v[2]] = s2;
      out[v[3]] = s3;
      out[v[4]] = s4;
      out[v[5]] = s5;
      out[v[6]] = s6;
      out[v[7]] = s7;
    }
    for (; i + 4 <= end; i += 4) {
      const std::uint32_t* v = order + i;
      const std::uint32_t* p0 = neighbours + offsets[v[0]];
      const std::uint32_t* p1 = neighbours + offsets[v[1]];
      const std::uint32_t* p2 = neighbours + offsets[v[2]];
      const std::uint32_t* p3 = neighbours + offsets[v[3]];
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        s0 += values[p0[k]];
        s1 += values[p1[k]];
        s2 += values[p2[k]];
        s3 += values[p3[k]];
      }
      out[v[0]] = s0;
      out[v[1]] = s1;
      out[v[2]] = s2;
      out[v[3]] = s3;
    }
    for (; i < end; ++i) plain(order[i]);
  }
  // The longer lists four at a time: their shared length together, then each one's rest.
  std::uint32_t i = starts[kGrouped + 1];
  const std::uint32_t end = starts[kClasses];
  for (; i + 4 <= end; i += 4) {
    const std::uint32_t* v = order + i;
    const std::uint32_t* p0 = neighbours + offsets[v[0]];
    const std::uint32_t* p1 = neighbours + offsets[v[1]];
    const std::uint32_t* p2 = neighbours + offsets[v[2]];
    const std::uint32_t* p3 = neighbours + offsets[v[3]];
    const std::uint64_t n0 = offsets[v[0] + 1] - offsets[v[0]];
    const std::uint64_t n1 = offsets[v[1] + 1] - offsets[v[1]];
    const std::uint64_t n2 = offsets[v[2] + 1] - offsets[v[2]];
    const std::uint64_t n3 = offsets[v[3] + 1] - offsets[v[3]];
    const std::uint64_t shared = std::min(std::min(n0, n1), std::min(n2, n3));
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::uint64_t k = 0; k < shared; ++k) {
      s0 += values[p0[k]];
      s1 += values[p1[k]];
      s2 += values[p2[k]];
      s3 += values[p3[k]];
    }
    for (std::uint64_t k = shared; k < n0; ++k) s0 += values[p0[k]];
    for (std::uint64_t k = shared; k < n1; ++k) s1 += values[p1[k]];
    for (std::uint64_t k = shared; k < n2; ++k) s2 += values[p2[k]];
    for (std::uint64_t k = shared; k < n3; ++k) s3 += values[p3[k]];
    out[v[0]] = s0;
    out[v[1]] = s1;
    out[v[2]] = s2;
    out[v[3]] = s3;
  }
  for (; i < end; ++i) plain(order[i]);
}

}  // namespace lumivale::algorithms
