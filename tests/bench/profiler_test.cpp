#include "bench/profiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_stats.h"

namespace lumivale::bench {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t MB = 1048576;

ResourceSample at(double t, double cpu, std::uint64_t rss, std::uint64_t vsize,
                  std::uint64_t threads) {
  return {t, cpu, rss, vsize, threads};
}

TEST(Profiler, SummaryOfSamples) {
  struct Case {
    const char* name;
    std::vector<ResourceSample> samples;
    double cpu[5];  // avg, min, max, p50, p95
    double rss[4];  // min, avg, max, final
    double vsize_max;
    std::uint64_t threads_min, threads_max;
    double duration;
  };
  const Case cases[] = {
      {"worked example",
       {at(0, 1.0, 100 * MB, 200 * MB, 10), at(1, 1.5, 110 * MB, 210 * MB, 12),
        at(2, 2.5, 105 * MB, 190 * MB, 11)},
       {75, 50, 100, 75, 97.5},
       {100, 105, 110, 105},
       210,
       10,
       12,
       2},
      // Per processor: four busy processors read 400.
      {"several processors",
       {at(3.0, 10.0, MB, 0, 4), at(3.5, 12.0, MB, 0, 4)},
       {400, 400, 400, 400, 400},
       {1, 1, 1, 1},
       0,
       4,
       4,
       0.5},
      // A clock going backwards (a restarted process with the same id) gives no percentage for
      // that pair; with no pair left the CPU figures are zeros and the rest stays.
      {"cpu backwards",
       {at(0, 5.0, 2 * MB, 3 * MB, 0), at(1, 1.0, 4 * MB, MB, 7)},
       {0, 0, 0, 0, 0},
       {2, 3, 4, 4},
       3,
       0,
       7,
       1},
      // Equal times between two samples add nothing; the other pair counts.
      {"repeated time",
       {at(0, 0, MB, 0, 1), at(0, 0.5, MB, 0, 1), at(2, 1.5, MB, 0, 1)},
       {50, 50, 50, 50, 50},
       {1, 1, 1, 1},
       0,
       1,
       1,
       2},
      // Rounded to one decimal, halves away from zero; final is the last sample, not the largest.
      {"rounding",
       {at(0, 0, 1572864, 0, 2), at(0.4, 0.1, 3 * MB, 0, 2), at(0.8, 0.1, 1153434, 0, 2)},
       {12.5, 0, 25, 12.5, 23.8},
       {1.1, 1.9, 3, 1.1},
       0,
       2,
       2,
       0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = summarize_resources(c.samples, c.samples.front().t_sec, c.samples.back().t_sec);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->samples, c.samples.size());
    EXPECT_EQ(s->duration_sec, c.duration);
    EXPECT_EQ(s->cpu_pct.avg, c.cpu[0]);
    EXPECT_EQ(s->cpu_pct.min, c.cpu[1]);
    EXPECT_EQ(s->cpu_pct.max, c.cpu[2]);
    EXPECT_EQ(s->cpu_pct.p50, c.cpu[3]);
    EXPECT_EQ(s->cpu_pct.p95, c.cpu[4]);
    EXPECT_EQ(s->rss_mb.min, c.rss[0]);
    EXPECT_EQ(s->rss_mb.avg, c.rss[1]);
    EXPECT_EQ(s->rss_mb.max, c.rss[2]);
    EXPECT_EQ(s->rss_mb.final, c.rss[3]);
    EXPECT_EQ(s->vsize_mb.max, c.vsize_max);
    EXPECT_EQ(s->threads.min, c.threads_min);
    EXPECT_EQ(s->threads.max, c.threads_max);
  }
  // No span of time: nothing to summarise.
  const std::vector<ResourceSample> same = {at(1, 0, MB, 0, 1), at(1, 1, MB, 0, 1)};
  EXPECT_EQ(summarize_resources(same, 1, 1), std::nullopt);
  EXPECT_EQ(summarize_resources(same, 2, 1), std::nullopt);
}

TEST(Profiler, WindowsOverTheSamples) {
  auto shared = std::make_shared<ProfilerShared>(ProfilerClock::now());
  ServerProfiler profiler(shared, nullptr, 42);
  const auto add = [&](double t) {
    const std::lock_guard lock(shared->mutex);
    shared->samples.push_back(at(t, t, MB, 0, 3));
  };
  // No window opened, and a run of one sample: nothing.
  EXPECT_EQ(profiler.window_stats(), std::nullopt);
  add(0);
  EXPECT_EQ(profiler.overall_stats(), std::nullopt);

  profiler.begin_window();
  add(1);
  EXPECT_EQ(profiler.window_stats(), std::nullopt);  // one sample in the window
  EXPECT_EQ(profiler.window_stats(), std::nullopt);  // the window was closed

  profiler.begin_window();
  add(2);
  add(3);
  const auto w = profiler.window_stats();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->samples, 2u);
  EXPECT_EQ(w->duration_sec, 1);
  EXPECT_EQ(w->cpu_pct.avg, 100);

  const auto all = profiler.overall_stats();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->samples, 4u);
  EXPECT_EQ(all->duration_sec, 3);
  profiler.stop();  // without a sampler: nothing to tell
}

TEST(Profiler, ExplicitIdIsTakenUnchecked) {
  EXPECT_EQ(find_server_pid(4242u, 1), 4242u);
  EXPECT_EQ(sample_server_resources(0xFFFFFFF0u, ProfilerClock::now()), std::nullopt);
}

TEST(Profiler, SamplesThisProcess) {
  const auto start = ProfilerClock::now();
  const auto s = sample_server_resources(static_cast<std::uint32_t>(::getpid()), start);
  ASSERT_TRUE(s);
  EXPECT_GT(s->rss_bytes, MB);
  EXPECT_GT(s->vsize_bytes, 0u);
  EXPECT_GE(s->threads, 1u);
  EXPECT_GE(s->t_sec, 0);
  EXPECT_GE(s->cpu_sec, 0);
}

// A process file system of fixture files in a temporary directory.
class ProcTree {
 public:
  ProcTree() {
    root_ = fs::temp_directory_path() /
            ("lumivale-proc-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "net");
  }
  ~ProcTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // A process whose descriptors include sockets with these inodes (and a plain file).
  void process(std::uint32_t pid, std::vector<std::uint64_t> inodes) {
    const fs::path fd = root_ / std::to_string(pid) / "fd";
    fs::create_directories(fd);
    fs::create_symlink("/dev/null", fd / "0");
    int n = 3;
    for (const std::uint64_t inode : inodes) {
      fs::create_symlink("socket:[" + std::to_string(inode) + "]", fd / std::to_string(n++));
    }
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string tcp_line(int sl, const char* local, const char* state, std::uint64_t inode) {
  return "   " + std::to_string(sl) + ": " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

std::string tcp6_line(int sl, const char* local, const char* state, std::uint64_t inode) {
  return "   " + std::to_string(sl) + ": " + local +
         " 00000000000000000000000000000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(Profiler, ListenerOwnerFromSocketTables) {
  // 7690 is 1E0A, 769 is 0301, 7691 is 1E0B.
  ProcTree proc;
  proc.write("net/tcp", std::string(kTcpHeader) +
                            tcp_line(0, "0100007F:1E0B", "0A", 500) +   // another port
                            tcp_line(1, "0100007F:1E0A", "01", 501) +   // established, not listening
                            tcp_line(2, "0100007F:1E0A", "0A", 502) +   // the listener
                            "   3: garbage\n");
  proc.write("net/tcp6", std::string(kTcpHeader) +
                             tcp6_line(0, "00000000000000000000000000000000:1E0A", "0A", 600));
  proc.process(10, {501});
  proc.process(20, {600});
  proc.process(30, {500, 502});
  // An unreadable process: its descriptors are no directory to list.
  proc.write("5/fd", "not a directory");

  struct Case {
    std::uint16_t port;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {7690, 30u},  // the IPv4 table first, though pid 20 comes before 30 and holds 7690 on IPv6
      {7691, 30u},
      {769, std::nullopt},  // a port whose digits start another port's is not that port
      {1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(platform::listening_socket_owner(c.port, proc.root()), c.owner);
  }

  // A listener that no readable process holds is passed over for the next one, here over IPv6.
  ProcTree orphaned;
  orphaned.write("net/tcp", std::string(kTcpHeader) + tcp_line(0, "00000000:1E0A", "0A", 700));
  orphaned.write("net/tcp6",
                 std::string(kTcpHeader) +
                     tcp6_line(0, "00000000000000000000000000000000:1E0A", "0A", 701));
  orphaned.write("8/fd", "unreadable");
  orphaned.process(9, {701});
  EXPECT_EQ(platform::listening_socket_owner(7690, orphaned.root()), 9u);

  // No socket tables at all.
  ProcTree empty;
  EXPECT_EQ(platform::listening_socket_owner(7690, empty.root()), std::nullopt);
}

// The kernel hands a socket table out a page at a time, well short of what a read asks for:
// every listener is found, not only those on the table's first page (about 27 lines).
TEST(Profiler, ListenersPastTheTablesFirstPageAreFound) {
  boost::asio::io_context context;
  std::vector<boost::asio::ip::tcp::acceptor> listeners;
  for (int i = 0; i < 64; ++i) {
    listeners.emplace_back(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  }
  int unfound = 0;
  for (const boost::asio::ip::tcp::acceptor& listener : listeners) {
    const std::uint16_t port = listener.local_endpoint().port();
    if (platform::listening_socket_owner(port) != static_cast<std::uint32_t>(::getpid())) {
      ++unfound;
    }
  }
  EXPECT_EQ(unfound, 0);
}

TEST(Profiler, SocketTableLines) {
  const std::string table = std::string(kTcpHeader) + tcp_line(0, "00000000:1E0A", "0A", 11) +
                            tcp_line(1, "00000000:1E0A", "0A", 0) +  // no inode
                            tcp_line(2, "00000000:1E0A", "0A", 12) +
                            "   3: 00000000:1E0A 00000000:0000 0A\n" +  // too short
                            tcp_line(4, "00000000:11E0A", "0A", 13) +  // port out of range
                            tcp_line(5, "00000000:1E0A", "0a", 14);    // not the listening code
  EXPECT_EQ(platform::listening_socket_inodes(table, 7690), (std::vector<std::uint64_t>{11, 12}));
}

TEST(Profiler, ProcessFiles) {
  const long hz = platform::clock_ticks_per_second();
  const std::string stat_tail =
      " S 1 100 100 0 -1 4194560 1234 0 0 0 " + std::to_string(3 * hz) + " " +
      std::to_string(hz / 2) + " 0 0 20 0 12 0 777 1000000 2000 18446744073709551615\n";
  const std::string status =
      "Name:\tlumivale-server\nState:\tS (sleeping)\nVmPeak:\t  999999 kB\nVmData:\t  204800 kB\n"
      "VmRSS:\t   51200 kB\nThreads:\t12\n";
  struct Case {
    const char* name;
    std::string stat;
    std::string status;
    std::optional<platform::ProcessSample> want;
  };
  const platform::ProcessSample full{3.5, 50 * MB, 200 * MB, 12};
  const Case cases[] = {
      {"plain", "77 (lumivale-server)" + stat_tail, status, full},
      // A command name with blanks and parentheses does not shift the fields.
      {"odd name", "77 (a) b (c d)" + stat_tail, status, full},
      {"no data size or threads", "77 (x)" + stat_tail, "VmRSS:\t51200 kB\n",
       platform::ProcessSample{3.5, 50 * MB, 0, 0}},
      {"no resident size", "77 (x)" + stat_tail, "VmData:\t1 kB\nThreads:\t2\n", std::nullopt},
      {"resident size overflows", "77 (x)" + stat_tail, "VmRSS:\t18446744073709551615 kB\n",
       std::nullopt},
      {"short stat", "77 (x) S 1 2 3\n", status, std::nullopt},
      {"no command name", "77 x S" + stat_tail, status, std::nullopt},
      {"ticks not a number", "77 (x) S 1 100 100 0 -1 4194560 1234 0 0 0 12x 5 0\n", status,
       std::nullopt},
      {"ticks overflow", "77 (x) S 1 100 100 0 -1 4194560 1234 0 0 0 18446744073709551615 1 0\n",
       status, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree proc;
    proc.write("77/stat", c.stat);
    proc.write("77/status", c.status);
    const auto got = platform::read_process_sample(77, proc.root());
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->cpu_sec, c.want->cpu_sec);
    EXPECT_EQ(got->rss_bytes, c.want->rss_bytes);
    EXPECT_EQ(got->data_bytes, c.want->data_bytes);
    EXPECT_EQ(got->threads, c.want->threads);
  }
  // A process that has gone: no files.
  ProcTree gone;
  EXPECT_EQ(platform::read_process_sample(77, gone.root()), std::nullopt);
}

}  // namespace
}  // namespace lumivale::bench
