// Streamed request bodies and answers fed piece by piece, through a real listener and curl, over
// HTTP/1.1 (with a length and chunked) and HTTP/2: every byte arrives once and in order, a client
// that goes away is seen as a failed body, and a source that fails cuts the answer short.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "server/http/response.h"
#include "tests/server/http_listening_server.h"

namespace lumivale::server::http {
namespace {

using testing::kTestKey;
using testing::ListeningServer;

std::uint64_t fnv(std::string_view bytes, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

// What the sink route saw of a body.
struct Seen {
  bool done = false;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t hash = 1469598103934665603ull;
  std::size_t largest = 0;
  std::string error;
};
struct SinkRecord {
  std::mutex mutex;
  Seen last;
};

// Gives `total` pattern bytes in pieces of `piece`; with `fail_after`, throws once that many are
// given.
class PatternSource final : public BodySource {
 public:
  PatternSource(std::uint64_t total, std::optional<std::uint64_t> fail_after)
      : total_(total), fail_after_(fail_after) {}
  boost::asio::awaitable<std::string> next_piece() override {
    if (fail_after_ && given_ >= *fail_after_) throw std::runtime_error("disk went away");
    const std::uint64_t n = std::min<std::uint64_t>(total_ - given_, 256 * 1024);
    std::string piece(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i) piece[i] = pattern_byte(given_ + i);
    given_ += n;
    co_return piece;
  }

 private:
  std::uint64_t total_;
  std::uint64_t given_ = 0;
  std::optional<std::uint64_t> fail_after_;
};

std::shared_ptr<const Router> test_routes(HttpState state, std::shared_ptr<SinkRecord> record) {
  auto router = std::make_shared<Router>(std::move(state));
  router->add("PUT", "/sink",
              [record](HttpState, HttpRequest& request,
                       const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                Seen seen;
                for (;;) {
                  BodyFrame frame = co_await request.body_stream->next();
                  if (frame.kind == BodyFrame::Kind::kEnd) break;
                  if (frame.kind == BodyFrame::Kind::kError) {
                    seen.error = frame.error;
                    break;
                  }
                  ++seen.frames;
                  seen.bytes += frame.data.size();
                  seen.largest = std::max(seen.largest, frame.data.size());
                  seen.hash = fnv(frame.data, seen.hash);
                }
                seen.done = true;
                {
                  std::lock_guard<std::mutex> lock(record->mutex);
                  record->last = seen;
                }
                co_return text_response(200, std::to_string(seen.bytes) + " " +
                                                 std::to_string(seen.hash));
              });
  router->add("PUT", "/refuse",
              [](HttpState, HttpRequest&, const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                co_return error_response(409, "refused before the body");
              });
  router->add("GET", "/pieces/{n}",
              [](HttpState, HttpRequest&,
                 const PathParams& params) -> boost::asio::awaitable<HttpResponse> {
                const std::uint64_t n = std::stoull(params.at(0).second);
                HttpResponse r = bytes_response(200, {});
                r.source = std::make_shared<PatternSource>(n, std::nullopt);
                r.source_length = n;
                co_return r;
              });
  router->add("GET", "/broken",
              [](HttpState, HttpRequest&, const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                HttpResponse r = bytes_response(200, {});
                r.source = std::make_shared<PatternSource>(4 << 20, 1 << 20);
                r.source_length = 4 << 20;
                co_return r;
              });
  // Bodies whose length is not known ahead: the same pattern, the source's end or failure the
  // only marker.
  router->add("GET", "/open/{n}",
              [](HttpState, HttpRequest&,
                 const PathParams& params) -> boost::asio::awaitable<HttpResponse> {
                const std::uint64_t n = std::stoull(params.at(0).second);
                HttpResponse r = bytes_response(200, {});
                r.source = std::make_shared<PatternSource>(n, std::nullopt);
                r.source_open_ended = true;
                co_return r;
              });
  router->add("GET", "/open-broken",
              [](HttpState, HttpRequest&, const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                HttpResponse r = bytes_response(200, {});
                r.source = std::make_shared<PatternSource>(4 << 20, 1 << 20);
                r.source_open_ended = true;
                co_return r;
              });
  for (const char* p : {"/sink", "/refuse"}) router->set_body_limit(p, std::nullopt);
  return router;
}

struct CommandRun {
  int exit_code = -1;
  std::string out;
};

CommandRun run(const std::string& command) {
  CommandRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class http_streamed_body : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lmv_streamed_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    server_ = std::make_unique<ListeningServer>(
        std::vector<bolt::IpNetwork>{}, HttpLimits{},
        [record = record_](HttpState state) { return test_routes(std::move(state), record); });
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port) + path;
  }
  std::string curl() const {
    return std::string("curl -s --max-time 60 -H 'Authorization: Bearer ") + kTestKey + "' ";
  }
  // A file of `n` pattern bytes and its hash.
  std::pair<std::filesystem::path, std::uint64_t> body_file(std::uint64_t n) const {
    std::string bytes(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i) bytes[i] = pattern_byte(i);
    const auto path = dir_ / ("body_" + std::to_string(n));
    std::ofstream(path, std::ios::binary) << bytes;
    return {path, fnv(bytes)};
  }
  Seen wait_for_sink() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(record_->mutex);
        if (record_->last.done) {
          Seen copy = record_->last;
          record_->last = Seen{};
          return copy;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  std::filesystem::path dir_;
  std::shared_ptr<SinkRecord> record_ = std::make_shared<SinkRecord>();
  std::unique_ptr<ListeningServer> server_;
};

TEST_F(http_streamed_body, every_byte_arrives_once_in_order_over_each_framing) {
  const auto [file, hash] = body_file((3 << 20) + 12345);
  const std::string expected = std::to_string((3 << 20) + 12345) + " " + std::to_string(hash);
  struct Case {
    const char* name;
    const char* options;
  };
  for (const Case& c : {Case{"length", "--http1.1"},
                        Case{"chunked", "--http1.1 -H 'Transfer-Encoding: chunked'"},
                        Case{"expect", "--http1.1 -H 'Expect: 100-continue'"},
                        Case{"h2", "--http2-prior-knowledge"}}) {
    const CommandRun r = run(curl() + c.options + " -X PUT --data-binary @" + file.string() + " " +
                      url("/sink"));
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, expected) << c.name;
    const Seen seen = wait_for_sink();
    EXPECT_TRUE(seen.error.empty()) << c.name << ": " << seen.error;
    // Pieces are bounded: the handler never gets the body whole.
    EXPECT_LE(seen.largest, std::size_t{1} << 20) << c.name;
    EXPECT_GT(seen.frames, 2u) << c.name;
  }
}

TEST_F(http_streamed_body, an_empty_body_is_just_the_end) {
  for (const char* options : {"--http1.1", "--http2-prior-knowledge"}) {
    const CommandRun r = run(curl() + options + " -X PUT --data-binary '' " + url("/sink"));
    EXPECT_EQ(r.out, "0 " + std::to_string(fnv(""))) << options;
    EXPECT_EQ(wait_for_sink().frames, 0u) << options;
  }
}

TEST_F(http_streamed_body, a_refusal_before_the_body_reaches_the_client_and_the_server_goes_on) {
  const auto [file, hash] = body_file(8 << 20);
  for (const char* options : {"--http1.1", "--http2-prior-knowledge"}) {
    const CommandRun r = run(curl() + options + " -o /dev/null -w '%{http_code}' -X PUT --data-binary @" +
                      file.string() + " " + url("/refuse"));
    EXPECT_EQ(r.out, "409") << options;
    // The same connection layer serves the next request whole.
    const CommandRun next = run(curl() + options + " -X PUT --data-binary @" + file.string() + " " +
                         url("/sink"));
    EXPECT_EQ(next.out, std::to_string(8 << 20) + " " + std::to_string(hash)) << options;
    wait_for_sink();
  }
}

TEST_F(http_streamed_body, a_client_that_goes_away_mid_body_is_a_failed_body) {
  const auto [file, hash] = body_file(4 << 20);
  for (const char* options : {"--http1.1", "--http2-prior-knowledge"}) {
    // Sends slowly and gives up after a second, half-way through.
    run(curl() + options + " --limit-rate 256K --max-time 1 -X PUT --data-binary @" +
        file.string() + " " + url("/sink"));
    const Seen seen = wait_for_sink();
    ASSERT_TRUE(seen.done) << options;
    EXPECT_FALSE(seen.error.empty()) << options;
    EXPECT_LT(seen.bytes, std::uint64_t{4} << 20) << options;
  }
}

TEST_F(http_streamed_body, a_source_fed_answer_arrives_whole_and_a_failing_source_cuts_it_short) {
  const std::uint64_t n = (5 << 20) + 777;
  const auto [file, hash] = body_file(n);
  for (const char* options : {"--http1.1", "--http2-prior-knowledge"}) {
    const auto got = dir_ / "got";
    const CommandRun r = run(curl() + options + " -o " + got.string() + " -w '%{http_code} %{size_download}' " +
                      url("/pieces/" + std::to_string(n)));
    EXPECT_EQ(r.exit_code, 0) << options;
    EXPECT_EQ(r.out, "200 " + std::to_string(n)) << options;
    std::ifstream in(got, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fnv(bytes), hash) << options;

    // HEAD announces the length and sends nothing.
    const CommandRun head = run(curl() + options + " -I " + url("/pieces/" + std::to_string(n)));
    std::string head_text = head.out;
    for (char& ch : head_text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(head_text.find("content-length: " + std::to_string(n)), std::string::npos)
        << options << head.out;

    // The client is told the body is incomplete, and has fewer bytes than announced.
    const CommandRun broken = run(curl() + options + " -o /dev/null -w '%{size_download}' " + url("/broken"));
    EXPECT_NE(broken.exit_code, 0) << options;
    EXPECT_LT(std::stoull(broken.out), std::uint64_t{4} << 20) << options;
  }
}

TEST_F(http_streamed_body, an_answer_of_unknown_length_ends_with_its_source_or_breaks_off) {
  const std::uint64_t n = (2 << 20) + 321;
  const auto [file, hash] = body_file(n);
  for (const char* options : {"--http1.1", "--http1.0", "--http2-prior-knowledge"}) {
    const auto got = dir_ / "got";
    const CommandRun r = run(curl() + options + " -D - -o " + got.string() + " " +
                             url("/open/" + std::to_string(n)));
    EXPECT_EQ(r.exit_code, 0) << options;
    std::string head_text = r.out;
    for (char& ch : head_text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(head_text.find("content-length"), std::string::npos) << options << r.out;
    EXPECT_EQ(head_text.find("transfer-encoding: chunked") != std::string::npos,
              std::string_view(options) == "--http1.1")
        << options << r.out;
    std::ifstream in(got, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), n) << options;
    EXPECT_EQ(fnv(bytes), hash) << options;

    const CommandRun empty = run(curl() + options + " -o /dev/null -w '%{size_download}' " + url("/open/0"));
    EXPECT_EQ(empty.exit_code, 0) << options;
    EXPECT_EQ(empty.out, "0") << options;

    // A failed source is no end: the client sees the body broken off after what was sent.
    if (std::string_view(options) == "--http1.0") continue;  // there the close is the end
    const CommandRun broken = run(curl() + options + " -o /dev/null -w '%{size_download}' " + url("/open-broken"));
    EXPECT_NE(broken.exit_code, 0) << options;
    // Over HTTP/2 the client may drop what it had buffered when the stream is reset.
    if (std::string_view(options) == "--http1.1") {
      EXPECT_EQ(std::stoull(broken.out), std::uint64_t{1} << 20) << options;
    } else {
      EXPECT_LE(std::stoull(broken.out), std::uint64_t{1} << 20) << options;
    }
  }
}

}  // namespace
}  // namespace lumivale::server::http
