// Similarities of two number lists. Every sum starts at -0.0 and runs in index order, so an empty
// sum is -0.0 and the results are the same on every run.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "algorithms/gds_functions/gds_functions.h"

namespace lumivale::algorithms::gds_functions {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// Integers converted to the nearest float, Floats as they are; none for any other element.
std::optional<std::vector<double>> number_list_to_vector(const CypherValue& value) {
  if (!value.is(ValueKind::List)) return std::nullopt;
  const CypherValue::List& list = value.as_list();
  std::vector<double> out;
  out.reserve(list.size());
  for (const CypherValue& v : list) {
    if (v.is(ValueKind::Integer)) {
      out.push_back(static_cast<double>(v.as_int()));
    } else if (v.is(ValueKind::Float)) {
      out.push_back(v.as_float());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The distinct bit patterns of the members, sorted.
std::vector<std::uint64_t> value_set(const std::vector<double>& v) {
  std::vector<std::uint64_t> bits;
  bits.reserve(v.size());
  for (const double d : v) bits.push_back(std::bit_cast<std::uint64_t>(d));
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  return bits;
}

std::size_t intersection_size(const std::vector<std::uint64_t>& a,
                              const std::vector<std::uint64_t>& b) {
  std::size_t count = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++count, ++i, ++j;
    }
  }
  return count;
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  // Three accumulators side by side, each still summed in index order.
  double dot = -0.0, sa = -0.0, sb = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  for (std::size_t i = n; i < a.size(); ++i) sa += a[i] * a[i];
  for (std::size_t i = n; i < b.size(); ++i) sb += b[i] * b[i];
  if (sa == 0 || sb == 0) return 0.0;
  return dot / (std::sqrt(sa) * std::sqrt(sb));
}

// Both lists cut to the shorter length, then the equal-length coefficient.
double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0;
  double suma = -0.0, sumb = -0.0;
  for (std::size_t i = 0; i < n; ++i) suma += a[i], sumb += b[i];
  const double ma = suma / static_cast<double>(n);
  const double mb = sumb / static_cast<double>(n);
  double cov = -0.0, va = -0.0, vb = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - ma;
    const double db = b[i] - mb;
    cov += da * db;
    va += da * da;
    vb += db * db;
  }
  if (va == 0 || vb == 0) return 0.0;
  return cov / (std::sqrt(va) * std::sqrt(vb));
}

double euclidean_distance(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

CypherValue similarity(SimilarityOp op, std::span<const CypherValue> args) {
  if (args.size() < 2) return CypherValue::null();
  const std::optional<std::vector<double>> a = number_list_to_vector(args[0]);
  if (!a) return CypherValue::null();
  const std::optional<std::vector<double>> b = number_list_to_vector(args[1]);
  if (!b) return CypherValue::null();
  switch (op) {
    case SimilarityOp::Cosine: return CypherValue::floating(cosine(*a, *b));
    case SimilarityOp::Pearson: return CypherValue::floating(pearson(*a, *b));
    case SimilarityOp::Euclidean:
      return CypherValue::floating(1.0 / (1.0 + euclidean_distance(*a, *b)));
    case SimilarityOp::EuclideanDistance: return CypherValue::floating(euclidean_distance(*a, *b));
    case SimilarityOp::Jaccard:
    case SimilarityOp::Overlap: {
      const std::vector<std::uint64_t> sa = value_set(*a);
      const std::vector<std::uint64_t> sb = value_set(*b);
      const double common = static_cast<double>(intersection_size(sa, sb));
      if (op == SimilarityOp::Jaccard) {
        const double all = static_cast<double>(sa.size() + sb.size()) - common;
        return CypherValue::floating(all == 0 ? 0.0 : common / all);
      }
      const double smaller = static_cast<double>(std::min(sa.size(), sb.size()));
      return CypherValue::floating(smaller == 0 ? 0.0 : common / smaller);
    }
  }
  return CypherValue::null();
}

}  // namespace lumivale::algorithms::gds_functions
