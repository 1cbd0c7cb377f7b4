// Random and mutated bytes through the decoder, the message layer and the parameter conversion:
// every input either decodes to a value that re-encodes and reads back the same, or fails with the
// decoder's error or a ServerError; nothing else may escape, crash or read outside the buffer (run under make asan).
#include <gtest/gtest.h>

#include <random>

#include "server/bolt/bolt_type.h"
#include "server/bolt/messages.h"
#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "tests/server/wire_test_util.h"

namespace lumivale::server::packstream {
namespace {

using testing::hex_bytes;

// Valid messages to mutate: requests of every kind and parameters of every structure.
const char* const kSeeds[] = {
    "B1 01 A2 8A 75 73 65 72 5F 61 67 65 6E 74 83 64 2F 31 8B 63 72 65 64 65 6E 74 69 61 6C 73 "
    "82 70 77",
    "B3 10 88 52 45 54 55 52 4E 20 31 A1 81 70 B1 44 C9 4D 4B A1 82 64 62 83 6E 65 6F",
    "B3 10 80 A3 81 61 B3 49 CA 65 E7 E4 C0 00 CA 00 00 1C 20 81 62 B4 45 01 02 FF CA 1D CD 65 00 "
    "81 63 B3 69 00 00 8C 45 75 72 6F 70 65 2F 50 61 72 69 73 A0",
    "B3 10 80 A1 81 70 B3 50 92 B4 4E 01 90 A0 80 B4 4E 02 90 A0 80 91 B4 72 09 81 52 A0 80 "
    "92 01 01 A0",
    "B3 10 80 A2 81 78 B3 58 01 C1 3F F0 00 00 00 00 00 00 01 81 76 B1 56 92 C1 3F F8 00 00 00 "
    "00 00 00 02 A0",
    "B3 66 A1 87 61 64 64 72 65 73 73 83 68 3A 31 92 81 61 81 62 82 64 62",
    "B1 3F A2 81 6E CB 00 00 00 00 00 00 03 E8 83 71 69 64 FF",
    "B1 54 05",
    "B0 0F",
    "B2 10 D0 10 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 D8 02 81 61 CC 02 01 FF 81 62 "
    "D4 02 C3 C2",
};

void exercise(const std::vector<std::uint8_t>& bytes) {
  PackStreamValue value;
  try {
    value = decode_value(bytes);
  } catch (const DecodeError&) {
    return;
  }
  ByteBuffer again;
  encode_value(value, again);
  ASSERT_EQ(decode_value(again), value);
  (void)debug_text(value);
  try {
    (void)bolt::from_packstream(value);
  } catch (const bolt::ServerError& e) {
    ASSERT_EQ(e.kind(), bolt::ServerError::Kind::Protocol);
  }
  try {
    bolt::BoltRequest request = bolt::decode_client_message(std::move(value));
    (void)bolt::debug_text(request);
    if (auto* run = std::get_if<bolt::Run>(&request)) {
      for (const auto& [key, param] : run->parameters) {
        try {
          const cypher::CypherValue engine = bolt::from_packstream(param);
          (void)bolt::to_packstream(engine, 5);
          (void)bolt::to_packstream(engine, 6);
        } catch (const bolt::ServerError& e) {
          ASSERT_EQ(e.kind(), bolt::ServerError::Kind::Protocol);
        }
      }
    }
  } catch (const bolt::ServerError& e) {
    ASSERT_EQ(e.kind(), bolt::ServerError::Kind::Protocol);
  }
}

TEST(packstream_fuzz, RandomAndMutatedInputsFailOnlyWithServerErrors) {
  std::mt19937_64 rng(20261218);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const char* hex : kSeeds) {
    seeds.push_back(hex_bytes(hex));
    // The seeds themselves are well-formed messages.
    ASSERT_NO_THROW(bolt::decode_client_message(decode_value(seeds.back()))) << hex;
  }
  constexpr int kInputs = 100'000;
  for (int n = 0; n < kInputs; ++n) {
    std::vector<std::uint8_t> bytes;
    if (n % 4 == 0) {
      // Random bytes, biased towards markers so that containers and structures occur.
      bytes.resize(rng() % 64);
      for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x80 + rng() % 0x60 : rng());
      }
    } else {
      bytes = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = rng() % bytes.size();
        switch (rng() % 5) {
          case 0:
            bytes[at] = static_cast<std::uint8_t>(rng());
            break;
          case 1:
            bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
          case 2:
            bytes.resize(at);
            break;
          case 3:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<std::uint8_t>(rng()));
            break;
          default:
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
      }
    }
    exercise(bytes);
    if (::testing::Test::HasFatalFailure()) {
      FAIL() << "input " << n << ": " << testing::hex_text(bytes);
    }
  }
}

}  // namespace
}  // namespace lumivale::server::packstream
