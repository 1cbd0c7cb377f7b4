// Logging: the level filter, the line format, daily files, the bounded writer queue and the
// recent-line buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server/log.h"
#include "server/startup/logging.h"
#include "tests/temp_dir.h"

namespace lumivale::server::startup {
namespace {

namespace fs = std::filesystem;
using L = spdlog::level::level_enum;

TEST(startup_logging, FilterDirectives) {
  struct Case {
    const char* text;
    std::vector<std::pair<const char*, L>> decisions;  // target -> level in force
    std::vector<std::string> ignored;
  };
  const std::string level_reason =
      "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
      "\"debug\", \"trace\", or a number 0-5";
  const Case cases[] = {
      {"info", {{"lumivale_server::startup", L::info}, {"other", L::info}}, {}},
      {"lumivale_server=debug",
       {{"lumivale_server::startup", L::debug}, {"lumivale_serverx", L::debug}, {"other", L::off}},
       {}},
      {"lumivale_server=loud,warn",
       {{"lumivale_server::startup", L::warn}},
       {"ignoring `lumivale_server=loud`: " + level_reason}},
      {"warn,lumivale_server::startup=trace,lumivale_server=error",
       {{"lumivale_server::startup", L::trace}, {"lumivale_server::bolt", L::err}, {"x", L::warn}},
       {}},
      {"", {{"any", L::err}}, {}},
      {" , ,", {{"any", L::err}}, {}},
      {"loud", {{"any", L::err}}, {"ignoring `loud`: " + level_reason}},
      {"=info", {{"any", L::err}}, {"ignoring `=info`: invalid filter directive"}},
      {"a b=info", {{"any", L::err}}, {"ignoring `a b=info`: invalid filter directive"}},
      {"0", {{"any", L::off}}, {}},
      {"1", {{"any", L::err}}, {}},
      {"2", {{"any", L::warn}}, {}},
      {"3", {{"any", L::info}}, {}},
      {"4", {{"any", L::debug}}, {}},
      {"5", {{"any", L::trace}}, {}},
      {"6", {{"any", L::err}}, {"ignoring `6`: " + level_reason}},
      {"INFO", {{"any", L::info}}, {}},
      {"Trace", {{"any", L::trace}}, {}},
      {"OFF", {{"any", L::off}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ignored;
    const LogFilter f = LogFilter::parse(c.text, &ignored);
    EXPECT_EQ(ignored, c.ignored) << c.text;
    for (const auto& [target, level] : c.decisions) {
      EXPECT_EQ(f.level_for(target), level) << c.text << " / " << target;
    }
  }
  EXPECT_TRUE(LogFilter::is_valid("lumivale_server=debug,warn"));
  EXPECT_FALSE(LogFilter::is_valid("lumivale_server=loud,warn"));
  EXPECT_FALSE(LogFilter::is_valid(""));
}

spdlog::details::log_msg message(std::chrono::system_clock::time_point t, L level,
                                 std::string_view target, std::string_view text) {
  spdlog::details::log_msg m(spdlog::source_loc{},
                             spdlog::string_view_t(target.data(), target.size()), level,
                             spdlog::string_view_t(text.data(), text.size()));
  m.time = t;
  return m;
}

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                          int micros) {
  using namespace std::chrono;
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

TEST(startup_logging, LineFormat) {
  std::string out;
  format_log_line(message(utc(2026, 3, 13, 8, 15, 2, 123456), L::info, "lumivale_server::startup",
                          "memory limit set to 4096 bytes (4KB) k=v"),
                  false, out);
  EXPECT_EQ(out,
            "2026-03-13T08:15:02.123456Z  INFO lumivale_server::startup: memory limit set to 4096 "
            "bytes (4KB) k=v\n");
  const std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) \S+: .*\n$)");
  for (L level : {L::trace, L::debug, L::info, L::warn, L::err}) {
    out.clear();
    format_log_line(message(utc(1999, 12, 31, 23, 59, 59, 7), level, "t", "m"), false, out);
    EXPECT_TRUE(std::regex_match(out, line)) << out;
  }
  out.clear();
  format_log_line(message(utc(2026, 1, 1, 0, 0, 0, 0), L::warn, "t", "m"), true, out);
  EXPECT_EQ(out, "2026-01-01T00:00:00.000000Z \x1b[33m WARN\x1b[0m t: m\n");
}

using TempDir = lumivale::test_support::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(startup_logging, DailyFilesSwitchAtUtcMidnight) {
  TempDir dir;
  auto now = utc(2026, 3, 13, 23, 59, 59, 999999);
  RollingLogFile file(dir.path() / "nested", [&] { return now; });  // creates the directory
  EXPECT_EQ(file.current_path().filename(), "lumivale.log.2026-03-13");
  file.write("before\n");
  now = utc(2026, 3, 14, 0, 0, 0, 0);
  file.write("after\n");
  EXPECT_EQ(read(dir.path() / "nested" / "lumivale.log.2026-03-13"), "before\n");
  EXPECT_EQ(read(dir.path() / "nested" / "lumivale.log.2026-03-14"), "after\n");
  // A restart on the same day appends.
  RollingLogFile again(dir.path() / "nested", [&] { return now; });
  again.write("again\n");
  EXPECT_EQ(read(dir.path() / "nested" / "lumivale.log.2026-03-14"), "after\nagain\n");
}

TEST(startup_logging, UnusableDirectoryFailsTheAppender) {
  TempDir dir;
  fs::create_directories(dir.path());
  std::ofstream(dir.path() / "plain") << "x";
  try {
    RollingLogFile file(dir.path() / "plain" / "logs");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("initializing rolling file appender failed"))
        << e.what();
  }
}

TEST(startup_logging, WriterDrainsOnGuardAndDropsWhenFull) {
  TempDir dir;
  {
    auto started = start_log_writer(std::make_unique<RollingLogFile>(dir.path()));
    for (int i = 0; i < 1000; ++i) started.writer->write("line " + std::to_string(i) + "\n");
    EXPECT_EQ(started.writer->dropped(), 0u);
  }  // the guard waits for the queue to be written
  const std::string text =
      read(dir.path() / RollingLogFile::file_name_for(std::chrono::system_clock::now()));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  EXPECT_TRUE(text.ends_with("line 999\n"));

  // A producer faster than the writer: lines beyond the capacity are dropped, none blocks.
  TempDir small;
  auto started = start_log_writer(std::make_unique<RollingLogFile>(small.path()), 4);
  std::uint64_t accepted = 0;
  for (int i = 0; i < 100000; ++i) accepted += started.writer->write("x\n") ? 1 : 0;
  EXPECT_EQ(accepted + started.writer->dropped(), 100000u);
  EXPECT_GT(started.writer->dropped(), 0u);
}

TEST(startup_logging, RecentLinesKeepTheLastTenThousand) {
  const auto before = recent_log_lines().size();
  append_log_lines("first\r\nsecond  \n\n   \nthird\n");
  auto lines = recent_log_lines();
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines[lines.size() - 3], "first");
  EXPECT_EQ(lines[lines.size() - 2], "second");
  EXPECT_EQ(lines.back(), "third");
  for (int i = 0; i <= 10000; ++i) append_log_lines("n" + std::to_string(i) + "\n");
  lines = recent_log_lines();
  ASSERT_EQ(lines.size(), kRecentLogLines);
  EXPECT_EQ(lines.front(), "n1");
  EXPECT_EQ(lines.back(), "n10000");
}

TEST(startup_logging, LoggersFollowTheInstalledFilter) {
  install_log_outputs({make_plain_sink(nullptr, true)},
                      LogFilter::parse("lumivale_server=debug,warn", nullptr));
  logger("lumivale_server::test").debug("visible {}", 1);
  logger("other::test").info("hidden");
  logger("other::test").warn("shown");
  spdlog::trace("library trace hidden");  // the default logger's target is "lumivale_server"
  spdlog::debug("library debug {}", "captured");
  const auto lines = recent_log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 3].ends_with("DEBUG lumivale_server::test: visible 1"));
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(" WARN other::test: shown"));
  EXPECT_TRUE(lines.back().ends_with("DEBUG lumivale_server: library debug captured"));
  install_log_outputs({}, LogFilter::parse("off", nullptr));
}

}  // namespace
}  // namespace lumivale::server::startup
