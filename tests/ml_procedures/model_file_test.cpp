#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ml_procedures/model_file.h"
#include "platform/atomic_file.h"
#include "tests/ml_procedures/model_test_util.h"

namespace lumivale::ml_procedures {
namespace {

using testing::bytes;
using testing::example_file;
using testing::example_model;
using testing::full_model;

std::string varint(std::uint64_t v) {
  std::string out;
  write_varint(out, v);
  return out;
}

std::string decode_error(std::string_view file) {
  try {
    (void)decode_model_record(file);
  } catch (const ModelFileError& e) {
    return e.what();
  }
  return "<decoded>";
}

TEST(ModelFile, WorkedExampleIsTheGoldenFile) {
  EXPECT_EQ(encode_model_record(example_model()), example_file());
  EXPECT_EQ(decode_model_record(example_file()), example_model());
}

TEST(ModelFile, VarintUsesTheShortestFormAtEveryBoundary) {
  struct Case {
    std::uint64_t value;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0, bytes({0})},
      {250, bytes({250})},
      {251, bytes({251, 251, 0})},
      {65535, bytes({251, 0xFF, 0xFF})},
      {65536, bytes({252, 0, 0, 1, 0})},
      {4294967295u, bytes({252, 0xFF, 0xFF, 0xFF, 0xFF})},
      {4294967296u, bytes({253, 0, 0, 0, 0, 1, 0, 0, 0})},
      {std::numeric_limits<std::uint64_t>::max(), bytes({253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) EXPECT_EQ(varint(c.value), c.bytes) << c.value;
}

TEST(ModelFile, KindOf251BytesTakesTheThreeByteLength) {
  ModelEntry e = example_model();
  e.model_kind = std::string(251, 'k');
  const std::string file = encode_model_record(e);
  EXPECT_EQ(file.substr(0, 3), bytes({0xFB, 0xFB, 0x00}));
  EXPECT_EQ(decode_model_record(file), e);
}

TEST(ModelFile, FullModelsRoundTrip) {
  for (const ModelEntry& e : {full_model("graphsage-2layer", 1), full_model("", 0), example_model()}) {
    EXPECT_EQ(decode_model_record(encode_model_record(e)), e);
  }
  ModelEntry empty;
  EXPECT_EQ(decode_model_record(encode_model_record(empty)), empty);
}

TEST(ModelFile, ReaderAcceptsLongFormsRepeatedKeysAndTrailingBytes) {
  // node_count 300 written in the 8-byte form, a metadata key given twice, and junk at the end.
  const std::string file = bytes({0x0A}) + "gcn-2layer" + bytes({0x05, 0x03, 0x02}) +
                           bytes({253, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}) + bytes({0x00, 0x00, 0x07}) +
                           bytes({0x02, 0x01}) + "k" + bytes({0x01}) + "a" + bytes({0x01}) + "k" +
                           bytes({0x01}) + "b" + bytes({0x01, 0x09}) + "trailing";
  const ModelEntry e = decode_model_record(file);
  EXPECT_EQ(e.info.node_count, 300u);
  EXPECT_EQ(e.info.trained_at, 5u);
  ASSERT_EQ(e.info.metadata.size(), 1u);
  EXPECT_EQ(e.info.metadata.at("k"), "b");
  EXPECT_EQ(e.weights, bytes({0x09}));
  EXPECT_EQ(e.owner, std::nullopt);
}

TEST(ModelFile, OwnerFollowsTheWeightsAndOldFilesReadWithoutOne) {
  using Owner = ml::ModelOwner;
  struct Case {
    Owner owner;
    std::string section;  // the bytes after the weights
  };
  const std::vector<Case> cases = {
      {Owner{"alice", false}, bytes({0x05}) + "owner" + bytes({0x01, 0x05}) + "alice"},
      {Owner{std::nullopt, false}, bytes({0x05}) + "owner" + bytes({0x00})},
      {Owner{"api-user", true}, bytes({0x05}) + "owner" + bytes({0x03, 0x08}) + "api-user"},
      {Owner{"", false}, bytes({0x05}) + "owner" + bytes({0x01, 0x00})},
      {Owner{std::nullopt, true}, bytes({0x05}) + "owner" + bytes({0x02})},
  };
  for (const Case& c : cases) {
    ModelEntry e = example_model();
    e.owner = c.owner;
    const std::string file = encode_model_record(e);
    EXPECT_EQ(file, example_file() + c.section) << c.section;
    EXPECT_EQ(decode_model_record(file), e) << c.section;
  }
  // A file of the old form has no owner, and so has one whose tail is no whole owner section:
  // cut short, another marker, unknown flags, a name that is no UTF-8.
  const std::string alice = cases[0].section;
  std::vector<std::string> tails = {"", bytes({0x05}) + "ownex" + bytes({0x01, 0x05}) + "alice",
                                    bytes({0x05}) + "owner" + bytes({0x05, 0x05}) + "alice",
                                    bytes({0x05}) + "owner" + bytes({0x01, 0x01, 0xFF})};
  for (std::size_t cut = 1; cut < alice.size(); ++cut) tails.push_back(alice.substr(0, cut));
  for (const std::string& tail : tails) {
    const ModelEntry e = decode_model_record(example_file() + tail);
    EXPECT_EQ(e.owner, std::nullopt) << tail;
    EXPECT_EQ(e, example_model()) << tail;
  }
}

TEST(ModelFile, EveryTruncationFailsWithTheFieldItStopsIn) {
  const std::string file = encode_model_record(full_model("gcn-2layer", 123456));
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    const std::string why = decode_error(std::string_view(file).substr(0, cut));
    EXPECT_EQ(why.rfind("input ends inside the ", 0), 0u) << "cut " << cut << ": " << why;
  }
  struct Case {
    std::size_t cut;
    const char* cause;
  };
  const std::string golden = example_file();
  for (const Case& c : std::vector<Case>{
           {0, "input ends inside the model kind"},
           {5, "input ends inside the model kind (declared 10 bytes, 4 left)"},
           {12, "input ends inside the trained_at"},
           {19, "input ends inside the node_count"},
           {27, "input ends inside the weights"},
           {29, "input ends inside the weights (declared 2 bytes, 1 left)"},
       }) {
    EXPECT_EQ(decode_error(std::string_view(golden).substr(0, c.cut)), c.cause) << c.cut;
  }
}

// Declared sizes far beyond the file fail before anything of that size is reserved (the suite
// also runs under the sanitizer build, where such a reservation would abort).
TEST(ModelFile, AbsurdLengthsAndCountsFailBeforeAnyReservation) {
  const std::string head = bytes({0x0A}) + "gcn-2layer" + bytes({0x00, 0x00, 0x00, 0x00, 0x00});
  const std::string huge = bytes({253, 0, 0, 0, 0, 0, 1, 0, 0});  // 2^40
  const std::string max = bytes({253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    const char* name;
    std::string file;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"weights of 2^40", head + bytes({0, 0, 0}) + huge + bytes({1, 2, 3}),
       "input ends inside the weights (declared 1099511627776 bytes, 3 left)"},
      {"kind of 2^64-1", max, "input ends inside the model kind (declared 18446744073709551615 bytes, 0 left)"},
      {"metrics count of 2^64-1", head + max, "input ends inside the metric key"},
      {"metadata count of 2^40", head + bytes({0, 0}) + huge + bytes({1}) + "k",
       "input ends inside the metadata value"},
      {"metric key of 2^40", head + bytes({1}) + huge, "input ends inside the metric key (declared 1099511627776 bytes, 0 left)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.cause) << c.name;
}

TEST(ModelFile, RefusesBadIntegerStartsAndBadUtf8) {
  std::string bad_start = example_file();
  bad_start[11] = static_cast<char>(0xFE);
  EXPECT_EQ(decode_error(bad_start), "the trained_at starts with the byte 254, which begins no integer");
  bad_start[11] = static_cast<char>(0xFF);
  EXPECT_EQ(decode_error(bad_start), "the trained_at starts with the byte 255, which begins no integer");

  ModelEntry e = example_model();
  e.model_kind = "\xC3\x28";
  EXPECT_EQ(decode_error(encode_model_record(e)), "the model kind is not valid UTF-8");
  e = example_model();
  e.info.metadata = {{"k", "\xFF"}};
  EXPECT_EQ(decode_error(encode_model_record(e)), "the metadata value is not valid UTF-8");
  // The weights are bytes, not text: anything goes.
  e = example_model();
  e.weights = "\xFF\xFE\x00";
  EXPECT_EQ(decode_model_record(encode_model_record(e)), e);
}

TEST(ModelFile, ReadsWholeFilesAndReportsMissingOnes) {
  testing::ScratchDir dir;
  const auto path = dir.path() / "churn.lmvmodel";
  platform::write_file_atomically(path, example_file());
  EXPECT_EQ(read_model_file(path), example_model());
  try {
    (void)read_model_file(dir.path() / "absent.lmvmodel");
    ADD_FAILURE() << "a missing file was read";
  } catch (const ModelFileError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
}

TEST(ModelFile, FileNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", false},       {".", false},      {"..", false},        {"...", false},
      {"a:b", false},    {"a/b", false},    {"a\\b", false},      {"a*", false},
      {"<a", false},     {"a>", false},     {"a?", false},        {"a|b", false},
      {std::string("a\0b", 3), false},
      {"a.b", true},     {" ", true},       {".a", true},         {"churn", true},
      {"a\"b", true},    {"tab\there", true}, {"Modèl-ö", true},   {"..a..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_model_file_name(c.name), c.valid) << "'" << c.name << "'";
}

}  // namespace
}  // namespace lumivale::ml_procedures
