#include "ml/models/two_layer.h"

#include <cmath>

#include "ml/rng/chacha12.h"

namespace lumivale::ml {
namespace {

MatrixF draw(ChaCha& rng, std::size_t rows, std::size_t cols, std::size_t fan_in) {
  const float bound = fan_in == 0 ? 0.0f : static_cast<float>(1.0 / std::sqrt(static_cast<double>(fan_in)));
  MatrixF m(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = rng.uniform(-bound, bound);
  return m;
}

}  // namespace

std::string_view model_kind_name(ModelType type) {
  return type == ModelType::Gcn ? "gcn-2layer" : "graphsage-2layer";
}

TwoLayerParams<float> initial_params(ModelType type, std::size_t in, std::size_t hidden,
                                     std::size_t classes, std::uint64_t seed) {
  const std::size_t width = type == ModelType::GraphSage ? 2 : 1;
  ChaCha rng = ChaCha::from_seed(seed);
  TwoLayerParams<float> p;
  p.weight1 = draw(rng, width * in, hidden, width * in);
  p.bias1 = draw(rng, 1, hidden, width * in);
  p.weight2 = draw(rng, width * hidden, classes, width * hidden);
  p.bias2 = draw(rng, 1, classes, width * hidden);
  return p;
}

}  // namespace lumivale::ml
