// One trial of a pipeline: a fresh GCN or GraphSAGE model trained full-batch with Adam on the
// training nodes, with optional early stopping on validation accuracy and a cancellation flag
// read before every epoch; then measured once more on the validation and test nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/model/pipeline_config.h"
#include "ml/models/two_layer.h"
#include "ml/sparse/csr_adjacency.h"
#include "ml/tensor/matrix.h"
#include "ml/tensor/tape.h"

namespace lumivale::ml {

struct TrainedCandidate {
  std::string model_kind;  // "gcn-2layer" or "graphsage-2layer"
  std::uint64_t hidden = 0;
  double learning_rate = 0;
  std::uint64_t epochs_run = 0;
  float val_acc = 0;
  float test_acc = 0;
  float final_loss = 0;  // the last completed epoch's training loss; NaN when none ran
  std::string weights;   // the final parameters as a model record (encode_model_record)
};

// A model type's graph operand (with its transpose) and its first layer's input, which stays the
// same through training (GCN A·X, GraphSAGE [X | R·X]).
struct ModelOperand {
  ModelOperand(ModelType type, const CsrAdjacency& a, const MatrixF& features)
      : sparse(a), first_input(first_layer_input(type, a, features)) {}
  SparseOperand sparse;
  MatrixF first_input;
};

// What every trial of a run reads and none writes: the driver builds it once and the trials
// share it. The adjacencies are borrowed and must outlive the data.
struct CandidateData {
  MatrixF features;                           // n × in
  std::vector<std::int32_t> labels;           // per node, −1 unlabelled: accuracy
  std::vector<std::int32_t> training_labels;  // the same with −1 as 0: the loss
  std::vector<std::uint8_t> train_mask, validation_mask, test_mask;  // per node, 1 = member
  const CsrAdjacency* adjacency = nullptr;       // the normalised adjacency (GCN)
  const CsrAdjacency* row_normalized = nullptr;  // GraphSAGE's operand, when prepared
  // Made once by the driver for the kinds it trains; a trial without one makes its own.
  std::unique_ptr<const ModelOperand> gcn_operand, graphsage_operand;
};

struct CandidateSettings {
  CandidateKind kind = CandidateKind::Gcn;
  std::uint64_t hidden = 32;
  double learning_rate = 0.01;
  std::uint64_t epochs = 100;
  std::optional<std::uint64_t> patience;  // absent: every epoch runs; 0 acts as 1
  std::uint64_t in = 0;                   // feature width
  std::uint64_t classes = 2;
  std::uint64_t seed = 42;                // the initial weights'
};

// Throws MlError: Other "internal: GraphSage candidate but row-norm graph not prepared" for a
// GraphSAGE trial without its operand; Internal when the sizes disagree (the driver never lets
// them). The cancellation flag ends the epochs early and the result still comes back.
TrainedCandidate train_candidate(const CandidateSettings& settings, const CandidateData& data,
                                 const std::atomic<bool>& cancelled);

// The mean softmax cross-entropy over the masked nodes, tracked: log-softmax along the classes
// (the row maximum taken out as a constant), the training label's log-probability gathered, the
// masked sum divided by the mask's count. An empty mask gives +0.0 with no gradient at all.
Var masked_cross_entropy(Tape<float>& tape, Var logits, const std::vector<std::int32_t>& training_labels,
                         const std::vector<std::uint8_t>& mask);

// correct / total over the masked nodes, the prediction the lowest index of a row's largest
// logit; 0 when the mask is empty.
float masked_accuracy(const MatrixF& logits, const std::vector<std::int32_t>& labels,
                      const std::vector<std::uint8_t>& mask);

}  // namespace lumivale::ml
