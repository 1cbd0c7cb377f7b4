#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ml/rng/chacha12.h"
#include "ml/rng/pcg32.h"

namespace lumivale::ml {
namespace {

TEST(MlRng, BlockFunctionMatchesThePublishedTwentyRoundVector) {
  // RFC 8439, 2.3.2: key 00..1f, nonce 00 00 00 09 00 00 00 4a 00 00 00 00, block counter 1.
  ChaCha::Key key{};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  const ChaCha::Nonce nonce{0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0};
  const std::array<std::uint32_t, 16> expected = {
      0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
      0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9, 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(ChaCha(key, nonce, 1, 20).block(), expected);
  // The stream is the blocks' words in order, the counter advancing per block.
  ChaCha stream(key, nonce, 0, 20);
  for (int i = 0; i < 16; ++i) stream.next_u32();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(stream.next_u32(), expected[i]) << i;
  // Fewer rounds give another block.
  EXPECT_NE(ChaCha(key, nonce, 1, 12).block(), expected);
}

TEST(MlRng, SeededStreamsRepeatAndDiffer) {
  auto draw = [](std::uint64_t seed) {
    ChaCha c = ChaCha::from_seed(seed);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < 40; ++i) out.push_back(c.next_u32());  // across a block boundary
    return out;
  };
  EXPECT_EQ(draw(42), draw(42));
  EXPECT_NE(draw(42), draw(43));
  // The key comes from PCG-32's outputs: the first output from seed 0 advances first.
  Pcg32 pcg(0);
  EXPECT_EQ(pcg.next(), 0xf973f2ecu);
  EXPECT_EQ(pcg.next(), 0x45cdb581u);
}

TEST(MlRng, UniformDrawsStayInRange) {
  ChaCha c = ChaCha::from_seed(7);
  std::vector<int> seen(5);
  for (int i = 0; i < 10000; ++i) {
    const float u = c.uniform(-0.5f, 0.5f);
    ASSERT_GE(u, -0.5f);
    ASSERT_LT(u, 0.5f);
    const auto k = c.below(5);
    ASSERT_LT(k, 5u);
    ++seen[k];
  }
  for (int n : seen) EXPECT_GT(n, 1800);
  EXPECT_EQ(c.below(1), 0u);
}

}  // namespace
}  // namespace lumivale::ml
