// What the Bolt benchmarks share: in-process servers on an empty or a filled database, a raw
// client's messages joined into one write (a driver's pipelined batch), and latency percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "platform/process.h"
#include "tests/server/bolt_test_server.h"

namespace lumivale::benchmarks::bolt {

using server::bolt::testing::PS;
using server::bolt::testing::TestBoltClient;
using server::bolt::testing::TestBoltServer;
using server::bolt::testing::TestServerOptions;
using Clock = std::chrono::steady_clock;

// As many connection loops as lumivale-server runs on the processors this program may use (or
// LUMIVALE_BENCH_IO_THREADS of them). With LUMIVALE_BENCH_POOL_ONLY set, every statement goes to
// the blocking pool (no read is answered on an I/O thread), for comparing the two roads.
inline TestServerOptions server_options() {
  TestServerOptions options;
  options.io_threads = static_cast<int>(server::bolt::default_loop_count());
  if (const char* pool = std::getenv("LUMIVALE_BENCH_POOL_ONLY"); pool && *pool) {
    options.inline_read_budget.reset();
  }
  if (const char* n = std::getenv("LUMIVALE_BENCH_IO_THREADS"); n && std::atoi(n) > 0) {
    options.io_threads = std::atoi(n);
  }
  return options;
}

// One server on an empty database for the whole program.
inline TestBoltServer& empty_server() {
  static TestBoltServer server(server_options());
  return server;
}

// Options for a database of `count` nodes labelled `label`; `numbered` gives each an integer
// property "i" (0, 1, …).
inline TestServerOptions node_options(std::int64_t count, std::string label, bool numbered) {
  TestServerOptions options = server_options();
  options.populate = [count, label = std::move(label), numbered](core::GraphStore& g) {
    for (std::int64_t i = 0; i < count; ++i) {
      core::PropertyMap p;
      if (numbered) p["i"] = core::PropertyValue(i);
      g.create_node({label}, std::move(p));
    }
  };
  return options;
}

// The framed messages in order, as one buffer to send at once.
inline std::vector<std::uint8_t> joined_bytes(TestBoltClient& c,
                                              std::initializer_list<PS> messages) {
  std::vector<std::uint8_t> bytes;
  for (const PS& m : messages) {
    std::vector<std::uint8_t> one = c.message_bytes(m);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// The value below which a share `q` of the samples lies (0 for none).
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

inline double micros_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

}  // namespace lumivale::benchmarks::bolt
