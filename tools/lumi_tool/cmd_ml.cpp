// lumi-inspect ml: the training core's maths from the command line, one JSON object per line.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/sparse/csr_adjacency.h"
#include "ml/sparse/sparse_adjacency_product.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::inspect {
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

const Registration reg("ml", "Try the graph machine-learning maths (products, gradients)", [](CLI::App& sub) {
  sub.require_subcommand(1);
  auto* product = sub.add_subcommand("product", "Sparse adjacency product and its gradient");
  auto text = std::make_shared<std::string>();
  product->add_option("json", *text,
                      "{\"rows\":N,\"row_offsets\":[...],\"col_indices\":[...],\"values\":[...],\"x\":[[...],...]}")
      ->required();
  product->callback([text] { run_product(*text); });
});

}  // namespace
}  // namespace lumivale::inspect
