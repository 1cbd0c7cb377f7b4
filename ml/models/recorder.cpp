#include "ml/models/recorder.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ml/error.h"

namespace lumivale::ml {
namespace {

constexpr std::string_view kHeader[] = {"f32", "i32", "lumivale-recorder", "1", "full"};
constexpr std::uint64_t kFloatTag = 1;
constexpr const char* kLayerNames[] = {"layer 1", "layer 2"};

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_varint(std::string& out, std::uint64_t v) {
  if (v <= 250) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<char>(251));
    put_le(out, v, 2);
  } else if (v <= 0xFFFFFFFFULL) {
    out.push_back(static_cast<char>(252));
    put_le(out, v, 4);
  } else {
    out.push_back(static_cast<char>(253));
    put_le(out, v, 8);
  }
}

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

// The parameter as a row-major float matrix; a bias (one row) is recorded with one dimension.
void put_param(std::string& out, std::string_view id, const MatrixF& m, bool vector) {
  put_text(out, id);
  put_varint(out, static_cast<std::uint64_t>(m.size()) * 4);
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(m.data()), static_cast<std::size_t>(m.size()) * 4);
  } else {
    for (Eigen::Index i = 0; i < m.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, m.data() + i, 4);
      put_le(out, bits, 4);
    }
  }
  if (vector) {
    put_varint(out, 1);
    put_varint(out, static_cast<std::uint64_t>(m.cols()));
  } else {
    put_varint(out, 2);
    put_varint(out, static_cast<std::uint64_t>(m.rows()));
    put_varint(out, static_cast<std::uint64_t>(m.cols()));
  }
  put_varint(out, kFloatTag);
}

[[noreturn]] void refuse(const std::string& why) {
  throw MlError(ErrorKind::Other, "recorder load: " + why);
}

std::string shape_text(const std::vector<std::uint64_t>& dims) {
  std::string s = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
  return s + "]";
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint8_t byte(const std::string& what) {
    if (remaining() < 1) refuse("the record ends inside " + what);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }

  std::uint64_t le(int n, const std::string& what) {
    if (remaining() < static_cast<std::size_t>(n)) refuse("the record ends inside " + what);
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(bytes_[pos_++])} << (8 * i);
    return v;
  }

  std::uint64_t varint(const std::string& what) {
    const std::uint8_t first = byte(what);
    if (first <= 250) return first;
    if (first == 251) return le(2, what);
    if (first == 252) return le(4, what);
    if (first == 253) return le(8, what);
    refuse(what + " starts with the byte " + std::to_string(first) + ", not a number");
  }

  // The next `n` bytes, after checking that they are there.
  std::string_view take(std::uint64_t n, const std::string& what) {
    if (n > remaining())
      refuse(what + " claims " + std::to_string(n) + " bytes, " + std::to_string(remaining()) + " remain");
    const auto view = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return view;
  }

  std::string_view text(const std::string& what) { return take(varint(what + " length"), what); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

MatrixF read_param(Reader& r, std::string_view expected_id, const std::string& what, bool vector) {
  const std::string_view id = r.text(what + " id");
  if (id != expected_id)
    refuse(what + " has the id '" + std::string(id) + "', expected '" + std::string(expected_id) + "'");
  const std::uint64_t length = r.varint(what + " data length");
  const std::string_view data = r.take(length, what + " data");
  const std::uint64_t count = r.varint(what + " shape count");
  if (count != (vector ? 1u : 2u))
    refuse(what + " has " + std::to_string(count) + " dimensions, expected " + (vector ? "1" : "2"));
  std::vector<std::uint64_t> dims;
  std::uint64_t elements = 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t d = r.varint(what + " shape");
    dims.push_back(d);
    if (d != 0 && elements > UINT64_MAX / 4 / d) refuse(what + " shape " + shape_text(dims) + " overflows");
    elements *= d;
  }
  if (elements * 4 != length)
    refuse(what + " data holds " + std::to_string(length) + " bytes, shape " + shape_text(dims) +
           " needs " + std::to_string(elements * 4));
  const std::uint64_t tag = r.varint(what + " element type");
  if (tag != kFloatTag)
    refuse(what + " has element type " + std::to_string(tag) + ", only 1 (32-bit float) is known");
  const std::uint64_t rows = vector ? 1 : dims[0];
  const std::uint64_t cols = vector ? dims[0] : dims[1];
  if (rows > static_cast<std::uint64_t>(INT32_MAX) || cols > static_cast<std::uint64_t>(INT32_MAX))
    refuse(what + " shape " + shape_text(dims) + " is too large");
  // The data are in the record already, so this allocation is bounded by the record's size.
  MatrixF m(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  if constexpr (std::endian::native == std::endian::little) {
    if (!data.empty()) std::memcpy(m.data(), data.data(), data.size());
  } else {
    for (Eigen::Index i = 0; i < m.size(); ++i) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4; ++b)
        bits |= std::uint32_t{static_cast<std::uint8_t>(data[static_cast<std::size_t>(i) * 4 + b])} << (8 * b);
      std::memcpy(m.data() + i, &bits, 4);
    }
  }
  return m;
}

}  // namespace

std::string encode_model_record(const TwoLayerParams<float>& p) {
  std::string out;
  out.reserve(64 + 4 * static_cast<std::size_t>(p.weight1.size() + p.bias1.size() + p.weight2.size() + p.bias2.size()));
  for (auto text : kHeader) put_text(out, text);
  put_param(out, "layer1.weight", p.weight1, false);
  out.push_back(1);
  put_param(out, "layer1.bias", p.bias1, true);
  put_param(out, "layer2.weight", p.weight2, false);
  out.push_back(1);
  put_param(out, "layer2.bias", p.bias2, true);
  return out;
}

TwoLayerParams<float> decode_model_record(std::string_view bytes) {
  Reader r(bytes);
  for (std::size_t i = 0; i < std::size(kHeader); ++i) {
    const std::string_view t = r.text("header text " + std::to_string(i + 1));
    if (t != kHeader[i])
      refuse("header text " + std::to_string(i + 1) + " is '" + std::string(t) + "', expected '" +
             std::string(kHeader[i]) + "'");
  }
  TwoLayerParams<float> p;
  MatrixF* weights[] = {&p.weight1, &p.weight2};
  MatrixF* biases[] = {&p.bias1, &p.bias2};
  for (int layer = 0; layer < 2; ++layer) {
    const std::string name = kLayerNames[layer];
    const std::string prefix = "layer" + std::to_string(layer + 1);
    *weights[layer] = read_param(r, prefix + ".weight", name + " weight", false);
    const std::uint8_t present = r.byte(name + " bias presence");
    if (present > 1) refuse(name + " bias presence byte is " + std::to_string(present) + ", not 0 or 1");
    if (present == 0) refuse(name + " has no bias");
    *biases[layer] = read_param(r, prefix + ".bias", name + " bias", true);
    if (biases[layer]->cols() != weights[layer]->cols())
      refuse(name + " bias has " + std::to_string(biases[layer]->cols()) + " values for " +
             std::to_string(weights[layer]->cols()) + " outputs");
  }
  // GCN's second layer reads the hidden row, GraphSAGE's the hidden row beside its mean.
  if (p.weight2.rows() != p.weight1.cols() && p.weight2.rows() != 2 * p.weight1.cols())
    refuse("layer 2 reads " + std::to_string(p.weight2.rows()) + " inputs, layer 1 gives " +
           std::to_string(p.weight1.cols()));
  if (r.remaining() != 0) refuse(std::to_string(r.remaining()) + " bytes follow the record");
  return p;
}

TwoLayerParams<float> load_model_record(std::string_view bytes, ModelType type, std::size_t in,
                                        std::size_t hidden, std::size_t classes) {
  TwoLayerParams<float> p = decode_model_record(bytes);
  const std::size_t width = type == ModelType::GraphSage ? 2 : 1;
  auto expect = [](const MatrixF& m, std::size_t rows, std::size_t cols, const char* what) {
    if (static_cast<std::size_t>(m.rows()) != rows || static_cast<std::size_t>(m.cols()) != cols)
      refuse(std::string(what) + " has shape [" + std::to_string(m.rows()) + ", " +
             std::to_string(m.cols()) + "], the model needs [" + std::to_string(rows) + ", " +
             std::to_string(cols) + "]");
  };
  expect(p.weight1, width * in, hidden, "layer 1 weight");
  expect(p.weight2, width * hidden, classes, "layer 2 weight");
  return p;
}

}  // namespace lumivale::ml
