#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/recorder.h"
#include "ml/models/two_layer.h"
#include "tests/ml/same_bits.h"

namespace lumivale::ml {
namespace {

using testing::same_bits;

// A record written by hand, so that tests can break it in one place.
struct Writer {
  std::string out;
  Writer& num(std::uint64_t v) {
    out.push_back(static_cast<char>(v));  // small numbers only
    return *this;
  }
  Writer& raw(std::string_view bytes) {
    out.append(bytes);
    return *this;
  }
  Writer& text(std::string_view t) { return num(t.size()).raw(t); }
  Writer& floats(std::size_t n) {
    num(4 * n);
    for (std::size_t i = 0; i < n; ++i) raw(std::string("\x00\x00\x80\x3f", 4));  // 1.0f
    return *this;
  }
  Writer& header() { return text("f32").text("i32").text("lumivale-recorder").text("1").text("full"); }
  // A 2-D weight [rows, cols] with `data` floats, tag 1.
  Writer& weight(const char* id, std::size_t rows, std::size_t cols, std::size_t data) {
    return text(id).floats(data).num(2).num(rows).num(cols).num(1);
  }
  Writer& bias(const char* id, std::size_t n) { return num(1).text(id).floats(n).num(1).num(n).num(1); }
};

// GCN with in 2, hidden 3, classes 2.
std::string good_record() {
  return Writer()
      .header()
      .weight("layer1.weight", 2, 3, 6)
      .bias("layer1.bias", 3)
      .weight("layer2.weight", 3, 2, 6)
      .bias("layer2.bias", 2)
      .out;
}

TEST(MlRecords, RoundTripsGiveIdenticalLogits) {
  const auto data = core::synthetic_classes(300, 3, 8);
  const TrainingGraph g = from_synthetic(data);
  MatrixF x(300, 8);
  std::memcpy(x.data(), data.features.data(), sizeof(float) * data.features.size());
  for (ModelType type : {ModelType::Gcn, ModelType::GraphSage}) {
    SCOPED_TRACE(model_kind_name(type));
    const CsrAdjacency a = type == ModelType::Gcn ? g.adjacency : row_normalize(g.adjacency);
    // Wide enough that the data lengths need the longer number forms.
    const auto p = initial_params(type, 8, 100, 3, 5);
    const std::string bytes = encode_model_record(p);
    const auto back = load_model_record(bytes, type, 8, 100, 3);
    EXPECT_TRUE(same_bits(back.weight1, p.weight1));
    EXPECT_TRUE(same_bits(back.bias2, p.bias2));
    EXPECT_TRUE(same_bits(model_forward(type, back, a, x), model_forward(type, p, a, x)));
    EXPECT_EQ(encode_model_record(back), bytes);
  }
}

TEST(MlRecords, WrittenBytes) {
  // The hand-written record is what the encoder writes for the same parameters.
  TwoLayerParams<float> p{MatrixF::Ones(2, 3), MatrixF::Ones(1, 3), MatrixF::Ones(3, 2), MatrixF::Ones(1, 2)};
  EXPECT_EQ(encode_model_record(p), good_record());
  // Lengths above 250 take 251 and two bytes: 63 floats are 252 bytes.
  TwoLayerParams<float> wide{MatrixF::Zero(1, 63), MatrixF::Zero(1, 63), MatrixF::Zero(63, 1), MatrixF::Zero(1, 1)};
  const std::string bytes = encode_model_record(wide);
  const std::string id = std::string("\x0d") + "layer1.weight";
  const auto at = bytes.find(id) + id.size();
  EXPECT_EQ(bytes.substr(at, 3), std::string("\xfb\xfc\x00", 3));
}

TEST(MlRecords, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  auto without_bias = [] {
    return Writer().header().weight("layer1.weight", 2, 3, 6).num(0).out;
  };
  const std::vector<Case> cases = {
      {"data shorter than the shape", Writer().header().weight("layer1.weight", 2, 3, 3).out,
       "recorder load: layer 1 weight data holds 12 bytes, shape [2, 3] needs 24"},
      {"huge data length",
       Writer().header().text("layer1.weight").num(253).raw(std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8)).out,
       "recorder load: layer 1 weight data claims 9223372036854775807 bytes, 0 remain"},
      {"huge text length", Writer().num(252).raw(std::string("\xff\xff\xff\xff", 4)).out,
       "recorder load: header text 1 claims 4294967295 bytes, 0 remain"},
      {"shape overflow",
       Writer().header().text("layer1.weight").floats(0).num(2).num(252)
           .raw(std::string("\x00\x00\x00\x80", 4)).num(252).raw(std::string("\x00\x00\x00\x80", 4)).out,
       "recorder load: layer 1 weight shape [2147483648, 2147483648] overflows"},
      {"wrong element tag", Writer().header().text("layer1.weight").floats(6).num(2).num(2).num(3).num(2).out,
       "recorder load: layer 1 weight has element type 2, only 1 (32-bit float) is known"},
      {"three dimensions", Writer().header().text("layer1.weight").floats(6).num(3).out,
       "recorder load: layer 1 weight has 3 dimensions, expected 2"},
      {"presence byte 2", Writer().header().weight("layer1.weight", 2, 3, 6).num(2).out,
       "recorder load: layer 1 bias presence byte is 2, not 0 or 1"},
      {"bias absent", without_bias(), "recorder load: layer 1 has no bias"},
      {"bias of the wrong width",
       Writer().header().weight("layer1.weight", 2, 3, 6).bias("layer1.bias", 2).out,
       "recorder load: layer 1 bias has 2 values for 3 outputs"},
      {"wrong id", Writer().header().weight("layer2.weight", 2, 3, 6).out,
       "recorder load: layer 1 weight has the id 'layer2.weight', expected 'layer1.weight'"},
      {"other header", Writer().text("f64").out,
       "recorder load: header text 1 is 'f64', expected 'f32'"},
      {"not a number", Writer().num(254).out,
       "recorder load: header text 1 length starts with the byte 254, not a number"},
      {"layers that do not chain",
       Writer().header().weight("layer1.weight", 2, 3, 6).bias("layer1.bias", 3)
           .weight("layer2.weight", 4, 2, 8).bias("layer2.bias", 2).out,
       "recorder load: layer 2 reads 4 inputs, layer 1 gives 3"},
      {"trailing bytes", good_record() + "xy", "recorder load: 2 bytes follow the record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode_model_record(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.kind(), ErrorKind::Other);
    }
  }
}

TEST(MlRecords, EveryCutRecordIsRefused) {
  const std::string bytes = good_record();
  EXPECT_NO_THROW(decode_model_record(bytes));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    try {
      decode_model_record(std::string_view(bytes).substr(0, n));
      ADD_FAILURE() << "a record cut to " << n << " bytes was accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("recorder load: ", 0), 0u) << e.what();
    }
  }
}

TEST(MlRecords, ShapesMustFitTheModel) {
  struct Case {
    ModelType type;
    std::size_t in, hidden, classes;
    const char* message;  // nullptr: loads
  };
  const Case cases[] = {
      {ModelType::Gcn, 2, 3, 2, nullptr},
      {ModelType::Gcn, 3, 3, 2, "recorder load: layer 1 weight has shape [2, 3], the model needs [3, 3]"},
      {ModelType::GraphSage, 1, 3, 2, "recorder load: layer 2 weight has shape [3, 2], the model needs [6, 2]"},
      {ModelType::Gcn, 2, 3, 4, "recorder load: layer 2 weight has shape [3, 2], the model needs [3, 4]"},
  };
  for (const auto& c : cases) {
    try {
      load_model_record(good_record(), c.type, c.in, c.hidden, c.classes);
      EXPECT_EQ(c.message, nullptr);
    } catch (const MlError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace lumivale::ml
