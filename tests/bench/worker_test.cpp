#include "bench/worker.h"

#include <gtest/gtest.h>

#include "tests/bench/scripted_peer.h"

namespace lumivale::bench {
namespace {

using testing::PeerSocket;
using testing::ScriptedPeer;

const QueryDef kQuery = {"q", "RETURN $id", "read", ParamKind::RandomId};

TEST(BenchWorker, PassedDeadlineRunsNothing) {
  int messages_after_log_on = 0;
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    while (!s.read_message().empty()) ++messages_after_log_on;
  });
  boost::asio::io_context context;
  BenchBolt::Connected c = testing::connect_to(context, peer);
  ASSERT_FALSE(c.error) << c.error->display();
  const WorkerResult r = testing::run_task(
      context, bench_worker(std::move(c.bolt), kQuery, 10, BenchClock::now()));
  peer.join();  // the worker closed its connection
  EXPECT_TRUE(r.latencies.empty());
  EXPECT_EQ(r.errors, 0u);
  EXPECT_EQ(messages_after_log_on, 0);
}

TEST(BenchWorker, GivesUpAfterTheHundredAndFirstFailureWithoutSuccess) {
  int executions = 0;
  int resets = 0;
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    while (true) {
      const testing::Bytes m = s.read_message();
      if (m.empty()) return;
      if (m[1] == 0x10) {
        ++executions;
        s.read_message();  // PULL
        s.send_message("B1 7F A0");
        s.send_message("B0 7E");
      } else if (m[1] == 0x0F) {
        ++resets;
        s.send_message("B1 70 A0");
      }
    }
  });
  boost::asio::io_context context;
  BenchBolt::Connected c = testing::connect_to(context, peer);
  ASSERT_FALSE(c.error) << c.error->display();
  const WorkerResult r = testing::run_task(
      context, bench_worker(std::move(c.bolt), kQuery, 10, BenchClock::time_point::max()));
  peer.join();
  EXPECT_EQ(r.errors, 101u);
  EXPECT_TRUE(r.latencies.empty());
  EXPECT_EQ(executions, 101);
  EXPECT_EQ(resets, 101);
}

TEST(BenchWorker, LostConnectionCountsErrorsWithoutResetUntilTheDeadline) {
  // One success, then the peer goes away: every later execution fails with an I/O error, and the
  // worker, having succeeded once, keeps going until the deadline. Once the loss is seen each
  // failure costs no system call, so the hundred-and-first comes long before the deadline.
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    s.read_message();
    s.read_message();
    s.send_message("B1 70 A0");
    s.send_message("B1 70 A0");
    s.close();
  });
  boost::asio::io_context context;
  BenchBolt::Connected c = testing::connect_to(context, peer);
  ASSERT_FALSE(c.error) << c.error->display();
  const WorkerResult r = testing::run_task(
      context, bench_worker(std::move(c.bolt), kQuery, 10,
                            BenchClock::now() + std::chrono::milliseconds(500)));
  peer.join();
  EXPECT_EQ(r.latencies.size(), 1u);
  EXPECT_GT(r.errors, 101u);
}

TEST(BenchWorker, LatencyIsMillisecondsFromTheMonotonicClock) {
  const BenchClock::time_point t0{};
  EXPECT_EQ(elapsed_ms(t0, t0 + std::chrono::microseconds(1500)), 1.5);
  EXPECT_EQ(elapsed_ms(t0, t0 + std::chrono::seconds(2) + std::chrono::nanoseconds(1)),
            2000.000001);
  EXPECT_EQ(elapsed_ms(t0 + std::chrono::seconds(1), t0), 0.0);
}

}  // namespace
}  // namespace lumivale::bench
