// The Bolt connection's pure pieces: version negotiation, chunk framing, the allow-list and the
// performance-trace switch.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "server/bolt/allow_list.h"
#include "server/bolt/framing.h"
#include "server/bolt/handshake.h"
#include "server/bolt/perf_trace.h"

namespace lumivale::server::bolt {
namespace {

std::optional<BoltVersion> choose(std::vector<std::uint8_t> first,
                                  std::vector<std::uint8_t> second = {0, 0, 0, 0}) {
  std::array<std::uint8_t, 16> p{};
  std::copy(first.begin(), first.end(), p.begin());
  std::copy(second.begin(), second.end(), p.begin() + 4);
  return choose_bolt_version(p);
}

TEST(BoltHandshake, ChoosesFirstAcceptableProposal) {
  struct Case {
    std::vector<std::uint8_t> first, second;
    std::optional<BoltVersion> expected;
  };
  const Case cases[] = {
      {{0, 8, 8, 5}, {}, BoltVersion{5, 8}},
      {{0, 2, 4, 5}, {}, BoltVersion{5, 4}},
      {{0, 3, 10, 5}, {}, BoltVersion{5, 8}},  // highest minor inside the range
      {{0, 0, 9, 5}, {}, std::nullopt},
      {{0, 0, 0, 5}, {}, std::nullopt},  // 5.0 is not served
      {{0, 0, 4, 4}, {}, std::nullopt},
      {{0, 0, 0, 6}, {}, BoltVersion{6, 0}},
      {{0, 2, 2, 6}, {}, BoltVersion{6, 0}},
      {{0, 1, 2, 6}, {}, std::nullopt},
      {{0, 0, 0, 6}, {0, 0, 8, 5}, BoltVersion{6, 0}},  // first wins, not highest
      {{0, 0, 0, 0}, {0, 0, 1, 5}, BoltVersion{5, 1}},  // empty proposal skipped
      {{0, 0, 4, 4}, {0, 0, 7, 5}, BoltVersion{5, 7}},
      {{0, 255, 200, 5}, {}, BoltVersion{5, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.first, c.second), c.expected)
        << int(c.first[3]) << "." << int(c.first[2]) << " range " << int(c.first[1]);
  }
  EXPECT_EQ(handshake_answer(BoltVersion{5, 8}), (std::array<std::uint8_t, 4>{0, 0, 8, 5}));
  EXPECT_EQ(handshake_answer(std::nullopt), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(BoltHandshake, MagicErrorShowsBothPreambles) {
  const std::array<std::uint8_t, 4> get = {'G', 'E', 'T', ' '};
  EXPECT_EQ(invalid_magic_text(get),
            "invalid magic preamble: [47, 45, 54, 20], expected [60, 60, B0, 17]");
}

TEST(BoltFraming, ChunksAtTheLimitAndEndsWithMarker) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {{0, {}},
                        {1, {1}},
                        {65535, {65535}},
                        {65536, {65535, 1}},
                        {200000, {65535, 65535, 65535, 3395}}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> out = {0xAA};  // bytes before the message stay
    append_chunked(out, message);
    ASSERT_EQ(out.size(), 1 + framed_size(c.length));
    EXPECT_EQ(out[0], 0xAA);
    std::size_t pos = 1;
    std::vector<std::uint8_t> joined;
    for (std::size_t n : c.chunks) {
      ASSERT_EQ((std::size_t{out[pos]} << 8) | out[pos + 1], n) << c.length;
      joined.insert(joined.end(), out.begin() + pos + 2, out.begin() + pos + 2 + n);
      pos += 2 + n;
    }
    EXPECT_EQ(out[pos], 0);
    EXPECT_EQ(out[pos + 1], 0);
    EXPECT_EQ(pos + 2, out.size());
    EXPECT_EQ(joined, message);
  }
}

IpAddressBytes v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddressBytes x;
  x.bytes[0] = a, x.bytes[1] = b, x.bytes[2] = c, x.bytes[3] = d;
  return x;
}
IpAddressBytes v6(std::initializer_list<std::uint8_t> bytes) {
  IpAddressBytes x;
  x.v6 = true;
  std::copy(bytes.begin(), bytes.end(), x.bytes.begin());
  return x;
}

TEST(BoltAllowList, FamilyAndPrefix) {
  const IpAddressBytes loop6 = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const IpAddressBytes mapped = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3});
  struct Case {
    std::vector<IpNetwork> list;
    IpAddressBytes peer;
    bool admitted;
  };
  const std::vector<IpNetwork> ten = {{v4(10, 0, 0, 0), 8}};
  const std::vector<IpNetwork> any4 = {{v4(0, 0, 0, 0), 0}};
  const std::vector<IpNetwork> any6 = {{v6({}), 0}};
  const std::vector<IpNetwork> exact = {{v4(192, 168, 1, 5), 32}};
  const std::vector<IpNetwork> odd = {{v4(172, 16, 0, 0), 12}};
  const Case cases[] = {
      {{}, v4(1, 2, 3, 4), true},
      {{}, loop6, true},
      {ten, v4(10, 1, 2, 3), true},
      {ten, v4(11, 0, 0, 1), false},
      {any4, v4(8, 8, 8, 8), true},
      {any4, loop6, false},
      {any6, loop6, true},
      {any6, v4(127, 0, 0, 1), false},
      {exact, v4(192, 168, 1, 5), true},
      {exact, v4(192, 168, 1, 6), false},
      {odd, v4(172, 31, 255, 255), true},
      {odd, v4(172, 32, 0, 0), false},
      {ten, mapped, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allow_list_admits(c.list, c.peer), c.admitted)
        << int(c.peer.bytes[0]) << " v6=" << c.peer.v6;
  }
}

TEST(BoltPerfTrace, SwitchValues) {
  for (const char* on : {"1", "true", "TRUE", "True", "tRuE"}) {
    EXPECT_TRUE(perf_trace_value_enabled(std::string_view(on))) << on;
  }
  for (const char* off : {"", "0", "2", "yes", "on", "true ", "truee"}) {
    EXPECT_FALSE(perf_trace_value_enabled(std::string_view(off))) << off;
  }
  EXPECT_FALSE(perf_trace_value_enabled(std::nullopt));
}

TEST(BoltPerfTrace, StagesRenderInOrder) {
  PerfStages stages(4, PerfStages::Clock::now() + std::chrono::hours(1));
  stages.stage("extras");  // the mark lies in the future: recorded as 0
  stages.add("encode", std::chrono::nanoseconds(1500));
  ASSERT_EQ(stages.stages().size(), 2u);
  EXPECT_EQ(stages.render(), "extras=0ns encode=1500ns");
}

}  // namespace
}  // namespace lumivale::server::bolt
