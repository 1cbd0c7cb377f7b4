// The decoder tells an allowance what a value will take before it builds it, so that a bounded
// owner refuses a value whose decoded form is far larger than its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::server::packstream {
namespace {

// Allows at most `limit` slots + entries + bytes, counting what it was told.
class Bounded final : public DecodeAllowance {
 public:
  explicit Bounded(std::uint64_t limit) : limit_(limit) {}
  bool take(const DecodeCost& cost) override {
    ++calls;
    const std::uint64_t n = cost.slots + cost.entries + cost.bytes;
    if (told + n > limit_) return false;
    told += n;
    return true;
  }
  std::uint64_t told = 0;
  int calls = 0;

 private:
  std::uint64_t limit_;
};

// A list of `count` tiny integers: one byte each on the wire.
std::vector<std::uint8_t> int_list(std::uint32_t count) {
  std::vector<std::uint8_t> out = {
      0xD6, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
      static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  out.insert(out.end(), count, 0x01);
  return out;
}

std::vector<std::uint8_t> encoded(const PackStreamValue& v) {
  std::vector<std::uint8_t> out;
  encode_value(v, out);
  return out;
}

TEST(DecodeAllowance, TellsWhatEachValueTakesAndRefusesPastTheBound) {
  const std::string long_text(1000, 'x');
  PackStreamValue::Map pairs;
  for (int i = 0; i < 3; ++i)
    pairs.emplace_back("k" + std::to_string(i), PackStreamValue::integer(i));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t cost;  // slots + entries + bytes outside their values
  };
  const std::vector<Case> cases = {
      {"scalar", encoded(PackStreamValue::integer(7)), 0},
      {"short text lives inside its value", encoded(PackStreamValue::string("abc")), 0},
      {"long text", encoded(PackStreamValue::string(long_text)), 1000},
      {"bytes", encoded(PackStreamValue::bytes(PackStreamValue::Bytes(300, 1))), 300},
      {"map", encoded(PackStreamValue::map(pairs)), 3},
      {"small list", int_list(10), 10},
      {"large list", int_list(100000), 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bounded enough(c.cost);
    EXPECT_NO_THROW(decode_value(c.bytes, &enough));
    EXPECT_EQ(enough.told, c.cost);
    if (c.cost == 0) continue;
    Bounded short_by_one(c.cost - 1);
    EXPECT_THROW(decode_value(c.bytes, &short_by_one), DecodeRefused);
  }
}

TEST(DecodeAllowance, SmallValuesAreToldOnceAndLargeOnesBeforeTheyAreBuilt) {
  // Eight small lists together: one call at the end.
  std::vector<std::uint8_t> bytes = {0x98};
  for (int i = 0; i < 8; ++i) bytes.insert(bytes.end(), {0x92, 0x01, 0x02});
  Bounded small(1000);
  decode_value(bytes, &small);
  EXPECT_EQ(small.calls, 1);
  EXPECT_EQ(small.told, 8u + 16u);

  // 15 M integers are refused when the list opens, before its 15 M slots are reserved.
  const std::vector<std::uint8_t> big = int_list(15'000'000);
  Bounded bounded(1'000'000);
  EXPECT_THROW(decode_value(big, &bounded), DecodeRefused);
  EXPECT_EQ(bounded.calls, 1);
  EXPECT_EQ(bounded.told, 0u);

  // Without an allowance nothing is asked.
  EXPECT_EQ(decode_value(int_list(5)).as_list().size(), 5u);
}

TEST(DecodeAllowance, RefusalIsADecodeError) {
  Bounded none(0);
  try {
    decode_value(int_list(5000), &none);
    FAIL() << "no refusal";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "PackStream error: value too large to hold");
  }
}

}  // namespace
}  // namespace lumivale::server::packstream
