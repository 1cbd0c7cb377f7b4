#include "bench/script_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "tests/bench/scripted_peer.h"

namespace lumivale::bench {
namespace {

using testing::Bytes;
using testing::PeerSocket;
using testing::ScriptedPeer;
using testing::str;
using testing::to_hex;

const char* kSuccess = "B1 70 A0";
const char* kRecord = "B1 71 91 01";
const char* kIgnored = "B0 7E";
const char* kFailure = "B1 7F A0";
const std::string kPull = "B1 3F A1 81 6E FF";

std::string run_message(std::string_view statement) { return "B3 10 " + str(statement) + " A0 A0"; }

// The peer's side of one batch: reads every RUN and PULL, answers with `answers`, and takes a
// RESET when one follows.
struct BatchPeer {
  std::vector<std::string> received;
  bool reset = false;
};

void serve_batch(PeerSocket& s, std::size_t statements, const std::vector<const char*>& answers,
                 bool expect_reset, BatchPeer& seen) {
  s.accept_handshake("00 00 04 05");
  s.accept_log_on();
  for (std::size_t i = 0; i < 2 * statements; ++i)
    seen.received.push_back(to_hex(s.read_message()));
  for (const char* answer : answers) s.send_message(answer);
  if (expect_reset) {
    seen.reset = to_hex(s.read_message()) == "B0 0F";
    s.send_message(kIgnored);  // answers still pending are dropped until the reset's SUCCESS
    s.send_message(kSuccess);
  }
  s.close();
}

TEST(ScriptImport, BatchDrain) {
  struct Case {
    const char* name;
    std::size_t statements;
    std::vector<const char*> answers;
    bool reset;
    std::variant<BatchCounts, std::string> want;
  };
  const Case cases[] = {
      {"all succeed, records skipped",
       3,
       {kSuccess, kRecord, kRecord, kSuccess, kSuccess, kSuccess, kSuccess, kSuccess},
       false,
       BatchCounts{3, 0}},
      // After a failure the rest of the batch was ignored: each counts failed without a look.
      {"failure to RUN",
       4,
       {kSuccess, kSuccess, kFailure, kIgnored, kIgnored, kIgnored, kIgnored, kIgnored},
       true,
       BatchCounts{1, 3}},
      {"ignored to RUN", 2, {kIgnored, kIgnored, kIgnored, kIgnored}, true, BatchCounts{0, 2}},
      {"failure in the record stream",
       3,
       {kSuccess, kRecord, kFailure, kIgnored, kIgnored, kIgnored, kIgnored},
       true,
       BatchCounts{0, 3}},
      {"ignored in the record stream",
       2,
       {kSuccess, kIgnored, kIgnored, kIgnored},
       true,
       BatchCounts{0, 2}},
      {"unexpected tag during PULL",
       2,
       {kSuccess, kRecord, "B0 10"},
       false,
       std::string("drain failed: Protocol: unexpected tag during PULL: 0x10")},
      {"unexpected tag for RUN",
       1,
       {kRecord},
       false,
       std::string("drain failed: Protocol: expected SUCCESS/FAILURE for RUN, got 0x71")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> batch;
    for (std::size_t i = 0; i < c.statements; ++i) {
      batch.push_back("CREATE (:T {v: " + std::to_string(i + 1) + "})");
    }
    BatchPeer seen;
    ScriptedPeer peer(
        [&](PeerSocket& s) { serve_batch(s, c.statements, c.answers, c.reset, seen); });
    boost::asio::io_context context;
    BenchBolt::Connected connected = testing::connect_to(context, peer);
    ASSERT_FALSE(connected.error);
    const auto got = testing::run_task(context, run_import_batch(*connected.bolt, batch));
    peer.join();
    ASSERT_EQ(seen.received.size(), 2 * c.statements);
    for (std::size_t i = 0; i < c.statements; ++i) {
      EXPECT_EQ(seen.received[2 * i], to_hex(testing::hex(run_message(batch[i]))));
      EXPECT_EQ(seen.received[2 * i + 1], kPull);
    }
    EXPECT_EQ(seen.reset, c.reset);
    ASSERT_EQ(got.index(), c.want.index());
    if (const auto* want = std::get_if<BatchCounts>(&c.want)) {
      EXPECT_EQ(std::get<BatchCounts>(got).succeeded, want->succeeded);
      EXPECT_EQ(std::get<BatchCounts>(got).failed, want->failed);
    } else {
      EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(c.want));
    }
  }

  // The server going away in the middle of the answers.
  BatchPeer seen;
  ScriptedPeer peer([&](PeerSocket& s) { serve_batch(s, 2, {kSuccess}, false, seen); });
  boost::asio::io_context context;
  BenchBolt::Connected connected = testing::connect_to(context, peer);
  const std::vector<std::string> two = {"RETURN 1", "RETURN 2"};
  const auto got = testing::run_task(context, run_import_batch(*connected.bolt, two));
  peer.join();
  ASSERT_EQ(got.index(), 1u);
  EXPECT_EQ(std::get<std::string>(got).rfind("drain failed: IO: ", 0), 0u) << std::get<1>(got);
}

class ScriptFile {
 public:
  explicit ScriptFile(const std::string& content)
      : path_((std::filesystem::temp_directory_path() /
               ("lumivale-import-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) +
                ".cypher"))
                  .string()) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~ScriptFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

TEST(ScriptImport, LinesOfTheScript) {
  // Trimmed of Unicode white space (no-break and ideographic spaces included); blank and
  // comment lines skipped but counted; a comment after a statement is part of it; the last line
  // needs no line feed.
  const ScriptFile script(
      "// header comment\n"
      "\n"
      "   CREATE (:A);  \t\r\n"
      "   // indented comment\n"
      "RETURN 1; // trailing comment\n"
      "\xC2\xA0;\xE3\x80\x80\n"
      "RETURN 'last'");
  const std::vector<std::string> sent = {"CREATE (:A);", "RETURN 1; // trailing comment", ";",
                                         "RETURN 'last'"};
  std::vector<std::string> received;
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    for (std::size_t i = 0; i < 2 * sent.size(); ++i) received.push_back(to_hex(s.read_message()));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      s.send_message(kSuccess);
      s.send_message(i == 1 ? kFailure : kSuccess);
    }
    // The failed batch is followed by a reset, then the statements after the failed one again.
    received.push_back(to_hex(s.read_message()));
    s.send_message(kSuccess);
    for (std::size_t i = 0; i < 4; ++i) received.push_back(to_hex(s.read_message()));
    for (std::size_t i = 0; i < 4; ++i) s.send_message(kSuccess);
    s.read_message();
  });
  boost::asio::io_context context;
  BenchBolt::Connected connected = testing::connect_to(context, peer);
  ASSERT_FALSE(connected.error);
  ::testing::internal::CaptureStderr();
  const std::optional<std::string> failure =
      testing::run_task(context, import_script(*connected.bolt, script.path()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  connected.bolt.reset();
  peer.join();
  EXPECT_EQ(failure, "1 statements failed");
  ASSERT_EQ(received.size(), 2 * sent.size() + 1 + 4);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[2 * i], to_hex(testing::hex(run_message(sent[i]))));
  }
  EXPECT_EQ(received[2 * sent.size()], "B0 0F");
  EXPECT_EQ(received[2 * sent.size() + 1], to_hex(testing::hex(run_message(sent[2]))));
  EXPECT_EQ(received[2 * sent.size() + 3], to_hex(testing::hex(run_message(sent[3]))));
  EXPECT_EQ(err.rfind("  Importing 7 statements from " + script.path() +
                          " ...\n  Pipeline batch size: 512\n\n  Statement failed at line 5: "
                          "RETURN 1; // trailing comment\n\n  Import complete: 7 statements, 1 "
                          "errors, ",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find(" stmt/s)\n  Warning: 1/7 statements had errors\n"), std::string::npos) << err;
}

TEST(ScriptImport, FatalErrors) {
  // A line that is not UTF-8 ends the import before its batch is sent; a missing file before
  // anything is sent.
  const ScriptFile bad("CREATE (:A);\nCREATE (:B {name: '\xFF'});\nCREATE (:C);\n");
  const ScriptFile empty("");
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {bad.path(), "read error at line 2: stream did not contain valid UTF-8"},
      {bad.path() + ".missing",
       "failed to open " + bad.path() + ".missing: No such file or directory"},
      {empty.path(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::size_t messages_after_log_on = 0;
    ScriptedPeer peer([&](PeerSocket& s) {
      s.accept_handshake("00 00 04 05");
      s.accept_log_on();
      while (!s.read_message().empty()) ++messages_after_log_on;
    });
    boost::asio::io_context context;
    BenchBolt::Connected connected = testing::connect_to(context, peer);
    ::testing::internal::CaptureStderr();
    const auto got = testing::run_task(context, import_script(*connected.bolt, c.path));
    const std::string err = ::testing::internal::GetCapturedStderr();
    connected.bolt.reset();
    peer.join();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(messages_after_log_on, 0u);
    if (!c.want) {
      EXPECT_NE(err.find("  Import complete: 0 statements, 0 errors, "), std::string::npos) << err;
    }
  }
}

TEST(ScriptImport, UnicodeTrim) {
  struct Case {
    std::string line, want;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\v\f\rx\n", "x"},
      {"\xE2\x80\x83x\xE2\x80\xAF", "x"},          // em space, narrow no-break space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // next line, line and paragraph separators
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // a zero-width space is not white space
      {"a b", "a b"},
      {"\xE3\x80\x80", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace lumivale::bench
