#include "ml/pipeline/candidate_training.h"

#include <limits>
#include <string>

#include "ml/error.h"
#include "ml/models/recorder.h"
#include "ml/pipeline/adam.h"

namespace lumivale::ml {
namespace {

ModelType model_type(CandidateKind kind) {
  return kind == CandidateKind::Gcn ? ModelType::Gcn : ModelType::GraphSage;
}

[[noreturn]] void mismatch(const std::string& what, std::size_t got, std::size_t nodes) {
  throw MlError(ErrorKind::Internal, what + " holds " + std::to_string(got) + " entries for " +
                                         std::to_string(nodes) + " nodes");
}

void check_sizes(const CandidateSettings& s, const CandidateData& d, const CsrAdjacency& graph) {
  const auto n = static_cast<std::size_t>(d.features.rows());
  if (static_cast<std::uint64_t>(d.features.cols()) != s.in)
    throw MlError(ErrorKind::Internal, "the features are " + std::to_string(d.features.cols()) +
                                           " wide, the trial expects " + std::to_string(s.in));
  if (d.labels.size() != n) mismatch("the label list", d.labels.size(), n);
  if (d.training_labels.size() != n) mismatch("the training label list", d.training_labels.size(), n);
  if (d.train_mask.size() != n) mismatch("the training mask", d.train_mask.size(), n);
  if (d.validation_mask.size() != n) mismatch("the validation mask", d.validation_mask.size(), n);
  if (d.test_mask.size() != n) mismatch("the test mask", d.test_mask.size(), n);
  if (graph.rows != n) mismatch("the graph operand", static_cast<std::size_t>(graph.rows), n);
}

}  // namespace

Var masked_cross_entropy(Tape<float>& tape, Var logits, const std::vector<std::int32_t>& training_labels,
                         const std::vector<std::uint8_t>& mask) {
  std::size_t count = 0;
  for (auto m : mask) count += m != 0;
  // The mean over no nodes: a loss of +0.0 that moves no parameter.
  if (count == 0) return tape.constant(MatrixF::Zero(1, 1));
  return nll_loss(tape, logits, training_labels, mask);
}

float masked_accuracy(const MatrixF& logits, const std::vector<std::int32_t>& labels,
                      const std::vector<std::uint8_t>& mask) {
  const auto n = static_cast<std::size_t>(logits.rows());
  if (labels.size() != n) mismatch("the label list", labels.size(), n);
  if (mask.size() != n) mismatch("the mask", mask.size(), n);
  std::int64_t correct = 0, total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!mask[i]) continue;
    ++total;
    if (logits.cols() == 0) continue;
    const auto row = static_cast<Eigen::Index>(i);
    Eigen::Index best = 0;
    for (Eigen::Index c = 1; c < logits.cols(); ++c)
      if (logits(row, c) > logits(row, best)) best = c;
    correct += best == labels[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(correct) / static_cast<float>(total);
}

TrainedCandidate train_candidate(const CandidateSettings& s, const CandidateData& d,
                                 const std::atomic<bool>& cancelled) {
  const ModelType type = model_type(s.kind);
  const bool sage = type == ModelType::GraphSage;
  if (sage && d.row_normalized == nullptr)
    throw MlError(ErrorKind::Other, "internal: GraphSage candidate but row-norm graph not prepared");
  if (d.adjacency == nullptr) throw MlError(ErrorKind::Internal, "a trial without its normalised adjacency");
  const CsrAdjacency& graph = sage ? *d.row_normalized : *d.adjacency;
  check_sizes(s, d, graph);

  std::unique_ptr<const ModelOperand> own;
  const ModelOperand* operand = sage ? d.graphsage_operand.get() : d.gcn_operand.get();
  if (operand == nullptr) {
    own = std::make_unique<const ModelOperand>(type, graph, d.features);
    operand = own.get();
  }

  TwoLayerParams<float> params = initial_params(type, static_cast<std::size_t>(s.in),
                                                static_cast<std::size_t>(s.hidden),
                                                static_cast<std::size_t>(s.classes), s.seed);
  Adam adam(4);
  TrainedCandidate out;
  out.model_kind = std::string(candidate_kind_name(s.kind));
  out.hidden = s.hidden;
  out.learning_rate = s.learning_rate;
  out.final_loss = std::numeric_limits<float>::quiet_NaN();

  float best = -1.0f;
  std::uint64_t stale = 0;
  for (std::uint64_t epoch = 1; epoch <= s.epochs; ++epoch) {
    if (cancelled.load(std::memory_order_relaxed)) break;
    Tape<float> tape;
    const ParamVars vars = leaves_of(tape, params);
    const Var logits = model_forward_from_input(tape, type, vars, operand->sparse, operand->first_input);
    const Var loss = masked_cross_entropy(tape, logits, d.training_labels, d.train_mask);
    out.final_loss = tape.value(loss)(0, 0);
    // Measured on this epoch's forward pass, before its update.
    const float v = masked_accuracy(tape.value(logits), d.labels, d.validation_mask);
    tape.backward(loss);
    adam.step(0, params.weight1, tape.grad(vars.weight1), s.learning_rate);
    adam.step(1, params.bias1, tape.grad(vars.bias1), s.learning_rate);
    adam.step(2, params.weight2, tape.grad(vars.weight2), s.learning_rate);
    adam.step(3, params.bias2, tape.grad(vars.bias2), s.learning_rate);
    out.epochs_run = epoch;
    if (v > best + 1e-6f) {
      best = v;
      stale = 0;
    } else {
      ++stale;
      if (s.patience && stale >= *s.patience) break;  // so a patience of 0 acts as 1
    }
  }

  // The last epoch's parameters, not the best epoch's.
  const MatrixF logits = model_forward(type, params, graph, d.features);
  out.val_acc = masked_accuracy(logits, d.labels, d.validation_mask);
  out.test_acc = masked_accuracy(logits, d.labels, d.test_mask);
  out.weights = encode_model_record(params);
  return out;
}

}  // namespace lumivale::ml
