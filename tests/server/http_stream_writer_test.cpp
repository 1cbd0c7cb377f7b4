// The streamed upload writer over a fake body: the magic check across frames, the end-of-body
// refusals, progress lines, the memory and disk watches and trailer frames.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/storage/memory_limit.h"
#include "server/http/routes/stream_to_file.h"
#include "server/log.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http {
namespace {

// A body made of given frames, then the end.
class FakeBody final : public BodyStream {
 public:
  FakeBody& data(std::string bytes) {
    BodyFrame f;
    f.kind = BodyFrame::Kind::kData;
    f.data = std::move(bytes);
    frames_.push_back(std::move(f));
    return *this;
  }
  FakeBody& trailers() {
    BodyFrame f;
    f.kind = BodyFrame::Kind::kTrailers;
    f.trailers = {{"x-check", "1"}};
    frames_.push_back(std::move(f));
    return *this;
  }
  FakeBody& error(std::string text) {
    BodyFrame f;
    f.kind = BodyFrame::Kind::kError;
    f.error = std::move(text);
    frames_.push_back(std::move(f));
    return *this;
  }
  // `count` frames of `size` bytes, beginning with the database magic.
  FakeBody& many(std::size_t count, std::size_t size) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string bytes(size, 'x');
      if (i == 0) bytes.replace(0, 4, "LMVB");
      data(std::move(bytes));
    }
    return *this;
  }
  boost::asio::awaitable<BodyFrame> next() override {
    if (frames_.empty()) co_return BodyFrame{};
    BodyFrame f = std::move(frames_.front());
    frames_.pop_front();
    co_return f;
  }

 private:
  std::deque<BodyFrame> frames_;
};

std::atomic<int> g_readings{0};
std::atomic<std::uint64_t> g_working_set{0};
std::optional<std::uint64_t> counted_reading() {
  ++g_readings;
  return g_working_set.load();
}

class http_stream_writer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lmv_writer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%v");
    install_log_outputs({sink}, LogFilter::parse("info", nullptr));
    g_readings = 0;
    g_working_set = 0;
    core::set_working_set_reader_for_testing(&counted_reading);
  }
  void TearDown() override {
    core::set_working_set_reader_for_testing(nullptr);
    core::set_memory_limit(0);
    set_free_space_reader_for_testing({});
    install_log_outputs({}, LogFilter::parse("error", nullptr));
    std::filesystem::remove_all(dir_);
  }

  StreamResult write(FakeBody& body, std::optional<std::string> magic = std::string("LMVB")) {
    return testing::run_here(stream_to_file(std::move(magic), target(), body, CreateMode::kNewOnly));
  }
  std::filesystem::path target() const { return dir_ / "up.lmvb"; }
  std::string file_text() const {
    std::ifstream in(target(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string log_text() const { return log_.str(); }

  std::filesystem::path dir_;
  std::ostringstream log_;
};

TEST_F(http_stream_writer, bodies_and_their_outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::optional<std::string> magic;
    std::string error;    // empty: success
    std::string written;  // the file's bytes afterwards
  };
  const std::vector<Case> cases = {
      {"exactly the magic", {"LMVB"}, "LMVB", "", "LMVB"},
      {"magic split over frames", {"LM", "VB rest", "!"}, "LMVB", "", "LMVB rest!"},
      {"magic in one-byte frames", {"L", "M", "V", "B"}, "LMVB", "", "LMVB"},
      {"wrong magic, nothing written", {"XXXXLMVB and more"}, "LMVB",
       "invalid file — missing expected magic header (LMVB)", ""},
      {"wrong magic across frames", {"LM", "XB"}, "LMVB",
       "invalid file — missing expected magic header (LMVB)", ""},
      {"a binary magic is not shown", {"abcd"}, std::string("\xff\xfe", 2),
       "invalid file — missing expected magic header (<binary>)", ""},
      {"too short for the magic", {"LMV"}, "LMVB", "file too small — expected at least 4 bytes",
       ""},
      {"too short without a magic", {"LMV"}, std::nullopt, "", "LMV"},
      {"no data frame", {}, "LMVB", "empty request body — no data received", ""},
      {"one empty data frame", {""}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(target());
    FakeBody body;
    for (const std::string& f : c.frames) body.data(f);
    const StreamResult r = write(body, c.magic);
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.error.empty()) {
      std::size_t total = 0;
      for (const std::string& f : c.frames) total += f.size();
      EXPECT_EQ(r.bytes, total) << c.name;
    }
    // The writer never removes: a refused body leaves its (empty) file for the caller.
    EXPECT_TRUE(std::filesystem::exists(target())) << c.name;
    EXPECT_EQ(file_text(), c.written) << c.name;
  }
}

TEST_F(http_stream_writer, creation_and_stream_failures_are_reported) {
  {
    std::ofstream(target()) << "already";
    FakeBody body;
    body.data("LMVB");
    const StreamResult r = write(body);
    EXPECT_EQ(r.error, "failed to create file: File exists");
    EXPECT_EQ(file_text(), "already");  // new-file-only never truncates
    std::filesystem::remove(target());
  }
  {
    FakeBody body;
    body.data("LMVB").data("abc").error("connection closed before the body ended");
    const StreamResult r = write(body);
    EXPECT_EQ(r.error, "stream error: connection closed before the body ended");
  }
}

TEST_F(http_stream_writer, trailer_frames_change_only_the_frame_count) {
  FakeBody body;
  body.trailers().many(2, 30u << 20).trailers().many(1, 30u << 20).trailers();
  const StreamResult r = write(body);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.bytes, std::uint64_t{90} << 20);
  // 60 MB is crossed by the third frame taken, the first trailer counted too.
  EXPECT_NE(log_text().find("upload: 60 MB written, awaiting next frame (frame #3)"),
            std::string::npos)
      << log_text();
}

TEST_F(http_stream_writer, progress_lines_and_memory_readings_follow_the_body) {
  core::set_memory_limit(std::uint64_t{64} << 30);
  g_working_set = std::uint64_t{100} << 20;
  FakeBody body;
  body.many(120 * 16, 64 * 1024);  // 120 MiB in 64 KiB frames
  const StreamResult r = write(body);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.bytes, std::uint64_t{120} << 20);
  const std::string text = log_text();
  EXPECT_NE(text.find("stream_to_file: creating " + target().string()), std::string::npos);
  EXPECT_NE(text.find("stream_to_file: file created, awaiting first frame"), std::string::npos);
  EXPECT_NE(text.find("upload: 50 MB written, awaiting next frame (frame #800)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("upload: 100 MB written, awaiting next frame (frame #1600)"),
            std::string::npos);
  EXPECT_EQ(text.find("upload: 150 MB"), std::string::npos);
  EXPECT_NE(text.find("upload fsync starting (120 MB)"), std::string::npos);
  EXPECT_NE(text.find("upload fsync complete"), std::string::npos);
  // One reading per 512 KiB written, and the last one kept as the shared sample.
  EXPECT_EQ(g_readings.load(), 240);
  EXPECT_EQ(core::last_working_set(), std::uint64_t{100} << 20);
  EXPECT_EQ(std::filesystem::file_size(target()), std::uint64_t{120} << 20);
}

TEST_F(http_stream_writer, no_memory_reading_without_a_limit) {
  FakeBody body;
  body.many(64, 256 * 1024);
  ASSERT_TRUE(write(body).ok());
  EXPECT_EQ(g_readings.load(), 0);
}

TEST_F(http_stream_writer, the_memory_and_disk_watches_stop_the_upload) {
  {
    core::set_memory_limit(std::uint64_t{512} << 20);
    g_working_set = std::uint64_t{600} << 20;
    FakeBody body;
    body.many(4, 256 * 1024);
    const StreamResult r = write(body);
    EXPECT_EQ(r.error, "memory limit exceeded during upload (600 MB used, 512 MB limit)");
    // The check comes once 512 KiB are in: the first frames are written, no more.
    EXPECT_LE(std::filesystem::file_size(target()), std::uint64_t{512} << 10);
    core::set_memory_limit(0);
    std::filesystem::remove(target());
  }
  {
    std::atomic<int> asked{0};
    set_free_space_reader_for_testing([&](const std::filesystem::path& dir) {
      EXPECT_EQ(dir, dir_);
      return ++asked < 3 ? std::optional<std::uint64_t>(std::uint64_t{1} << 30)
                         : std::optional<std::uint64_t>((std::uint64_t{255} << 20) + 5);
    });
    FakeBody body;
    body.many(16, 256 * 1024);
    const StreamResult r = write(body);
    EXPECT_EQ(r.error, "insufficient disk space during upload (255 MB free)");
    EXPECT_EQ(asked.load(), 3);
  }
}

}  // namespace
}  // namespace lumivale::server::http
