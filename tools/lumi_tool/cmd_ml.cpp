// lumi-inspect ml: the training core's maths from the command line, one JSON object per line.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml_procedures/model_file.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/two_layer.h"
#include "ml/pipeline/driver.h"
#include "ml/tensor/gradient_check.h"
#include "platform/atomic_file.h"
#include "ml/sparse/csr_adjacency.h"
#include "ml/sparse/sparse_adjacency_product.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

using nlohmann::json;

[[noreturn]] void bad_input(const std::string& why) { throw Failure{why, 2}; }

// A float as JSON: shortest form that reads back the same, always with a point or an exponent.
void write_float(std::ostream& out, float v) {
  if (!std::isfinite(v)) {
    out << (std::isnan(v) ? "{\"$float\":\"NaN\"}"
                          : (v > 0 ? "{\"$float\":\"Infinity\"}" : "{\"$float\":\"-Infinity\"}"));
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out << text;
}

void write_matrix(std::ostream& out, const ml::MatrixF& m) {
  out << '[';
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    if (r) out << ',';
    out << '[';
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
      if (c) out << ',';
      write_float(out, m(r, c));
    }
    out << ']';
  }
  out << ']';
}

json parse_json(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    bad_input(std::string("malformed JSON: ") + e.what());
  }
}

template <class T>
std::vector<T> unsigned_list(const json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) bad_input(std::string("\"") + key + "\" must be a list");
  std::vector<T> out;
  for (const auto& v : doc[key]) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
      bad_input(std::string("\"") + key + "\" holds " + v.dump() + ", not an unsigned 32-bit number");
    out.push_back(static_cast<T>(v.get<std::uint64_t>()));
  }
  return out;
}

std::vector<float> float_list(const json& list, const std::string& what) {
  if (!list.is_array()) bad_input(what + " must be a list of numbers");
  std::vector<float> out;
  for (const auto& v : list) {
    if (!v.is_number()) bad_input(what + " holds " + v.dump() + ", not a number");
    out.push_back(v.get<float>());
  }
  return out;
}

ml::MatrixF float_matrix(const json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) bad_input(std::string("\"") + key + "\" must be a list of rows");
  const auto& rows = doc[key];
  std::vector<std::vector<float>> values;
  for (const auto& row : rows) values.push_back(float_list(row, std::string("a row of \"") + key + "\""));
  const std::size_t width = values.empty() ? 0 : values[0].size();
  ml::MatrixF m(static_cast<Eigen::Index>(values.size()), static_cast<Eigen::Index>(width));
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r].size() != width)
      bad_input(std::string("row ") + std::to_string(r) + " of \"" + key + "\" has " +
                std::to_string(values[r].size()) + " values, row 0 has " + std::to_string(width));
    for (std::size_t c = 0; c < width; ++c)
      m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = values[r][c];
  }
  return m;
}

// ml product JSON: A and X in; A·X and the gradient of sum(A·X) with respect to X (Aᵀ·1) out.
void run_product(const std::string& text) {
  const json doc = parse_json(text);
  if (!doc.is_object()) bad_input("the argument must be a JSON object");
  ml::CsrAdjacency a;
  if (!doc.contains("rows") || !doc["rows"].is_number_unsigned()) bad_input("\"rows\" must be an unsigned number");
  a.rows = doc["rows"].get<std::uint64_t>();
  a.row_offsets = unsigned_list<std::uint32_t>(doc, "row_offsets");
  a.col_indices = unsigned_list<std::uint32_t>(doc, "col_indices");
  if (!doc.contains("values")) bad_input("\"values\" must be a list of numbers");
  a.values = float_list(doc["values"], "\"values\"");
  const ml::MatrixF x = float_matrix(doc, "x");
  try {
    const ml::MatrixF y = ml::sparse_adjacency_product(a, x);
    const ml::MatrixF dx =
        ml::sparse_product_backward(ml::transposed(a), ml::MatrixF(ml::MatrixF::Ones(y.rows(), y.cols())));
    std::cout << "{\"y\":";
    write_matrix(std::cout, y);
    std::cout << ",\"dx\":";
    write_matrix(std::cout, dx);
    std::cout << "}\n";
  } catch (const ml::MlError& e) {
    throw Failure{e.what(), 1};
  }
}

struct GradcheckOptions {
  std::string model;
  std::uint64_t nodes = 24, features = 4, hidden = 5, classes = 3, seed = 42;
};

// ml gradcheck: the model's loss on a small synthetic graph and the relative error of its
// analytic gradients (four parameters and the input) against central finite differences.
void run_gradcheck(const GradcheckOptions& o) {
  ml::ModelType type;
  if (o.model == "gcn")
    type = ml::ModelType::Gcn;
  else if (o.model == "graphsage")
    type = ml::ModelType::GraphSage;
  else
    bad_input("unknown model '" + o.model + "' (gcn or graphsage)");
  if (o.nodes == 0 || o.nodes > 2000 || o.features == 0 || o.features > 64 || o.hidden == 0 ||
      o.hidden > 64 || o.classes < 2 || o.classes > 64)
    bad_input("gradcheck takes 1 to 2000 nodes and 1 to 64 features, hidden units and (from 2) classes");
  const auto data = core::synthetic_classes(o.nodes, static_cast<std::uint32_t>(o.classes), o.seed);
  const ml::TrainingGraph graph = ml::from_synthetic(data);
  const ml::CsrAdjacency operand =
      type == ml::ModelType::Gcn ? graph.adjacency : ml::row_normalize(graph.adjacency);
  const ml::SparseOperand sparse(operand);
  const auto width = core::SyntheticClasses::kFeatureWidth;
  ml::MatrixD x(static_cast<Eigen::Index>(o.nodes), static_cast<Eigen::Index>(o.features));
  for (Eigen::Index i = 0; i < x.rows(); ++i)
    for (Eigen::Index f = 0; f < x.cols(); ++f)
      x(i, f) = data.features[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(f) % width] +
                0.25 * static_cast<double>(f / width);
  const auto p = ml::initial_params(type, o.features, o.hidden, o.classes, o.seed).cast<double>();
  std::vector<std::uint8_t> mask(o.nodes);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 4 != 3;
  const std::vector<ml::MatrixD> leaves = {p.weight1, p.bias1, p.weight2, p.bias2, x};
  const auto check = ml::gradient_check(leaves, [&](ml::Tape<double>& t, const std::vector<ml::Var>& v) {
    const ml::ParamVars vars{v[0], v[1], v[2], v[3]};
    const ml::Var logits = ml::model_forward(t, type, vars, sparse, v[4]);
    return ml::nll_loss(t, logits, graph.labels, mask);
  });
  static const char* const names[] = {"layer1.weight", "layer1.bias", "layer2.weight", "layer2.bias", "input"};
  std::cout.precision(17);
  std::cout << "{\"model\":\"" << ml::model_kind_name(type) << "\",\"loss\":" << check.loss
            << ",\"maxRelativeError\":" << check.max_relative_error() << ",\"relativeErrors\":{";
  for (std::size_t i = 0; i < check.relative_errors.size(); ++i)
    std::cout << (i ? "," : "") << '"' << names[i] << "\":" << check.relative_errors[i];
  std::cout << "}}\n";
}

struct TrainOptions {
  std::uint64_t nodes = 2000, classes = 2, graph_seed = 42, epochs = 100, seed = 42;
  std::optional<std::uint64_t> labelled, patience;
  std::vector<std::string> candidates;
  std::vector<double> learning_rates;
  std::vector<std::uint64_t> hidden_sizes;
  double lr = 0.01;
  float train_fraction = 0.7f, validation_fraction = 0.0f;
  std::optional<int> workers;
};

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw Failure{"SHA-256 of the weights failed", 1};
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// "gcn:16", "graphsage:8" or a kind alone (hidden 32).
ml::ModelCandidate parse_candidate(const std::string& text) {
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  ml::ModelCandidate c;
  if (kind == "gcn")
    c.kind = ml::CandidateKind::Gcn;
  else if (kind == "graphsage")
    c.kind = ml::CandidateKind::GraphSage;
  else
    bad_input("unknown candidate '" + text + "' (gcn:HIDDEN or graphsage:HIDDEN)");
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c.hidden);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      bad_input("candidate '" + text + "' needs a whole hidden size after the colon");
  }
  return c;
}

// ml train: the training driver on a synthetic graph, one JSON line per trial as it finishes and
// a last line with the chosen model's key and the split's sizes.
void run_train(const TrainOptions& o) {
  constexpr std::uint64_t kMaxNodes = 10'000'000, kMaxWidth = 4096, kMaxEpochs = 1'000'000;
  if (o.nodes == 0 || o.nodes > kMaxNodes || o.classes == 0 || o.classes > 1024)
    bad_input("train takes 1 to 10000000 nodes and 1 to 1024 classes");
  if (o.labelled && *o.labelled > o.nodes)
    bad_input("--labelled " + std::to_string(*o.labelled) + " exceeds the " + std::to_string(o.nodes) + " nodes");
  if (o.epochs > kMaxEpochs) bad_input("--epochs takes at most 1000000");
  if (o.workers && *o.workers < 1) bad_input("--workers takes 1 or more");
  ml::PipelineConfig config;
  config.name = "synthetic";
  config.epochs = o.epochs;
  config.patience = o.patience;
  config.learning_rate = o.lr;
  config.learning_rates = o.learning_rates;
  config.hidden_sizes = o.hidden_sizes;
  config.seed = o.seed;
  config.train_fraction = o.train_fraction;
  config.validation_fraction = o.validation_fraction;
  for (const auto& text : o.candidates) config.candidates.push_back(parse_candidate(text));
  if (config.candidates.empty()) config.candidates.push_back(ml::ModelCandidate{ml::CandidateKind::Gcn, 32});
  for (const auto& c : config.candidates)
    if (c.hidden == 0 || c.hidden > kMaxWidth) bad_input("hidden sizes take 1 to 4096");
  for (auto h : config.hidden_sizes)
    if (h == 0 || h > kMaxWidth) bad_input("hidden sizes take 1 to 4096");

  const auto data = core::synthetic_classes(o.nodes, static_cast<std::uint32_t>(o.classes), o.graph_seed);
  ml::TrainingGraph graph = ml::from_synthetic(data);
  if (o.labelled)
    for (std::uint64_t i = *o.labelled; i < o.nodes; ++i) graph.labels[i] = -1;

  ml::ModelRegistry registry(std::make_unique<ml::InMemoryStorage>());
  const std::atomic<bool> cancelled{false};
  auto print_trial = [](const ml::Trial&, const std::string& description, const ml::TrainedCandidate& t) {
    std::cout << "{\"description\":";
    write_json_string(std::cout, description);
    std::cout << ",\"epochsRun\":" << t.epochs_run << ",\"valAcc\":";
    write_float(std::cout, t.val_acc);
    std::cout << ",\"testAcc\":";
    write_float(std::cout, t.test_acc);
    std::cout << ",\"finalLoss\":";
    if (std::isnan(t.final_loss))
      std::cout << "null";
    else
      write_float(std::cout, t.final_loss);
    std::cout << ",\"weightsSha256\":\"" << sha256_hex(t.weights) << "\"}" << std::endl;
  };
  ml::TrainingOutcome outcome;
  auto train = [&] { outcome = ml::train_candidates(config, graph, registry, cancelled, print_trial); };
  try {
    if (o.workers)
      tbb::task_arena(*o.workers).execute(train);
    else
      train();
  } catch (const ml::MlError& e) {
    throw Failure{e.what(), 1};
  }
  auto count = [](const std::vector<std::uint8_t>& mask) {
    std::uint64_t n = 0;
    for (auto m : mask) n += m;
    return n;
  };
  std::cout << "{\"modelKey\":";
  write_json_string(std::cout, outcome.model_key);
  std::cout << ",\"best\":" << outcome.best << ",\"trainCount\":" << count(outcome.masks.train)
            << ",\"validationCount\":" << count(outcome.masks.val) << ",\"testCount\":" << count(outcome.masks.test)
            << "}\n";
}

// Decodes one model file and prints it as one JSON object; --reencode writes the bytes the
// encoder makes of what was read.
void run_model_file(const std::string& path, const std::string& reencode) {
  ml_procedures::ModelEntry entry;
  try {
    entry = ml_procedures::read_model_file(path);
  } catch (const ml_procedures::ModelFileError& e) {
    throw Failure{std::string(ml_procedures::kNotAModelFile) + e.what(), 1};
  }
  const auto& info = entry.info;
  std::cout << "{\"modelKind\":";
  write_json_string(std::cout, entry.model_kind);
  std::cout << ",\"trainedAt\":" << info.trained_at << ",\"featureDim\":" << info.feature_dim
            << ",\"numClasses\":" << info.num_classes << ",\"nodeCount\":" << info.node_count
            << ",\"edgeEntries\":" << info.edge_entries << ",\"metrics\":{";
  std::vector<std::pair<std::string, float>> metrics(info.metrics.begin(), info.metrics.end());
  std::sort(metrics.begin(), metrics.end());
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i) std::cout << ',';
    write_json_string(std::cout, metrics[i].first);
    std::cout << ':';
    write_float(std::cout, metrics[i].second);
  }
  std::cout << "},\"fingerprint\":" << info.fingerprint << ",\"metadata\":{";
  std::vector<std::pair<std::string, std::string>> metadata(info.metadata.begin(), info.metadata.end());
  std::sort(metadata.begin(), metadata.end());
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    if (i) std::cout << ',';
    write_json_string(std::cout, metadata[i].first);
    std::cout << ':';
    write_json_string(std::cout, metadata[i].second);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(entry.weights.size() * 2);
  for (unsigned char c : entry.weights) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  std::cout << "},\"weights\":\"" << hex << '"';
  // Files written before owners were kept have none, and print as before.
  if (entry.owner) {
    std::cout << ",\"owner\":{\"user\":";
    if (entry.owner->user) {
      write_json_string(std::cout, *entry.owner->user);
    } else {
      std::cout << "null";
    }
    std::cout << ",\"byApiKey\":" << (entry.owner->by_api_key ? "true" : "false") << '}';
  }
  std::cout << "}\n";
  if (!reencode.empty()) {
    try {
      platform::write_file_atomically(reencode, ml_procedures::encode_model_record(entry));
    } catch (const std::exception& e) {
      throw Failure{"cannot write " + reencode + ": " + e.what(), 1};
    }
  }
}

const Registration reg("ml", "Try the graph machine-learning maths (products, gradients, training)", [](CLI::App& sub) {
  sub.require_subcommand(1);
  auto* product = sub.add_subcommand("product", "Sparse adjacency product and its gradient");
  auto text = std::make_shared<std::string>();
  product->add_option("json", *text,
                      "{\"rows\":N,\"row_offsets\":[...],\"col_indices\":[...],\"values\":[...],\"x\":[[...],...]}")
      ->required();
  product->callback([text] { run_product(*text); });

  auto* gradcheck = sub.add_subcommand("gradcheck", "A model's gradients against finite differences");
  auto g = std::make_shared<GradcheckOptions>();
  gradcheck->add_option("--model", g->model, "gcn or graphsage")->required();
  gradcheck->add_option("--nodes", g->nodes, "nodes of the synthetic graph (24)");
  gradcheck->add_option("--features", g->features, "feature columns (4)");
  gradcheck->add_option("--hidden", g->hidden, "hidden units (5)");
  gradcheck->add_option("--classes", g->classes, "classes (3)");
  gradcheck->add_option("--seed", g->seed, "seed of the graph and the initial weights (42)");
  gradcheck->callback([g] { run_gradcheck(*g); });

  auto* train = sub.add_subcommand("train", "Train and choose among model candidates on a synthetic graph");
  auto t = std::make_shared<TrainOptions>();
  train->add_option("--nodes", t->nodes, "nodes of the synthetic graph (2000)");
  train->add_option("--classes", t->classes, "classes (2)");
  train->add_option("--labelled", t->labelled, "only the first N nodes keep their labels (all)");
  train->add_option("--graph-seed", t->graph_seed, "seed of the synthetic graph (42)");
  train->add_option("--candidate", t->candidates, "gcn:HIDDEN or graphsage:HIDDEN, repeatable (gcn:32)");
  train->add_option("--learning-rates", t->learning_rates, "learning-rate grid, comma-separated")->delimiter(',');
  train->add_option("--hidden-sizes", t->hidden_sizes, "hidden-size grid, comma-separated")->delimiter(',');
  train->add_option("--epochs", t->epochs, "epochs per trial (100)");
  train->add_option("--lr", t->lr, "learning rate without a grid (0.01)");
  train->add_option("--patience", t->patience, "stop after this many epochs without better validation accuracy");
  train->add_option("--train-fraction", t->train_fraction, "share of the labelled nodes that train (0.7)");
  train->add_option("--validation-fraction", t->validation_fraction, "share that validates (0)");
  train->add_option("--seed", t->seed, "seed of the split and the initial weights (42)");
  train->add_option("--workers", t->workers, "worker threads (all processors)");
  train->callback([t] { run_train(*t); });

  auto* fingerprint = sub.add_subcommand("fingerprint", "Schema fingerprint of N E F C");
  auto counts = std::make_shared<std::vector<std::uint64_t>>();
  fingerprint->add_option("counts", *counts, "nodes, stored adjacency entries, feature width, classes")
      ->required()
      ->expected(4);
  fingerprint->callback([counts] {
    const auto& c = *counts;
    std::cout << "{\"fingerprint\":" << ml::schema_fingerprint(c[0], c[1], c[2], c[3]) << "}\n";
  });

  auto* hidden = sub.add_subcommand("hidden", "Hidden width named by an architecture text");
  auto arch = std::make_shared<std::string>();
  hidden->add_option("text", *arch, "for example gcn-2layer-h64-lr0")->required();
  hidden->callback([arch] {
    const auto h = ml::hidden_from_architecture(std::string_view(*arch));
    std::cout << "{\"hidden\":";
    if (h)
      std::cout << *h;
    else
      std::cout << "null";
    std::cout << "}\n";
  });
  auto* model_file = sub.add_subcommand("file", "Decode a .lmvmodel model file");
  auto file_path = std::make_shared<std::string>();
  auto reencode = std::make_shared<std::string>();
  model_file->add_option("path", *file_path, "the model file")->required();
  model_file->add_option("--reencode", *reencode, "write the decoded model encoded again to OUT");
  model_file->callback([file_path, reencode] { run_model_file(*file_path, *reencode); });
});

}  // namespace
}  // namespace lumivale::tools
