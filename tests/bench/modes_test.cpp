#include "bench/modes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/bench/scripted_peer.h"

namespace lumivale::bench {
namespace {

using testing::PeerSocket;
using testing::ScriptedPeer;
using testing::str;
using testing::to_hex;

// One index statement as the peer sees it, and how it answers.
struct Step {
  const char* statement;
  bool fails;
};

TEST(ImportMode, IndexCreationFallsBackToTheOlderSyntax) {
  const std::string failure = "B1 7F A2 " + str("code") + " " + str("Neo.ClientError.X") + " " +
                              str("message") + " " + str("no such syntax");
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"named form accepted",
       {{"CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)", false},
        {"CREATE INDEX user_age IF NOT EXISTS FOR (n:User) ON (n.age)", false}},
       {"  Index created: user_id on User(id)", "  Index created: user_age on User(age)"}},
      {"second named statement fails: no older statement",
       {{"CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)", false},
        {"CREATE INDEX user_age IF NOT EXISTS FOR (n:User) ON (n.age)", true}},
       {"  Index created: user_id on User(id)",
        "  Index User(age) skipped (Server: code | Neo.ClientError.X | message | no such syntax)"}},
      {"older server",
       {{"CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)", true},
        {"CREATE INDEX ON :User(id)", false},
        {"CREATE INDEX ON :User(age)", true}},
       {"  Index created (legacy syntax): User(id)",
        "  Index User(age) skipped (Server: code | Neo.ClientError.X | message | no such syntax)"}},
      {"older form refused too",
       {{"CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)", true},
        {"CREATE INDEX ON :User(id)", true},
        {"CREATE INDEX ON :User(age)", false}},
       {"  Index skipped (Server: code | Neo.ClientError.X | message | no such syntax)",
        "  Index created (legacy syntax): User(age)"}},
  };
  const std::string script = (std::filesystem::temp_directory_path() /
                              ("lumivale-modes-" + std::to_string(::getpid()) + ".cypher"))
                                 .string();
  std::ofstream(script) << "// nothing to send\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> runs;
    ScriptedPeer peer([&](PeerSocket& s) {
      s.accept_handshake("00 00 04 05");
      s.accept_log_on();
      for (const Step& step : c.steps) {
        runs.push_back(to_hex(s.read_message()));
        s.read_message();  // PULL
        if (step.fails) {
          s.send_message(failure);
          s.send_message("B0 7E");
          if (to_hex(s.read_message()) != "B0 0F") return;  // the reset
        } else {
          s.send_message("B1 70 A0");
        }
        s.send_message("B1 70 A0");
      }
      while (!s.read_message().empty()) runs.push_back("unexpected");
    });
    Cli cli;
    cli.port = peer.port();
    cli.import = script;
    boost::asio::io_context context;
    ::testing::internal::CaptureStderr();
    testing::run_task(context, [&]() -> boost::asio::awaitable<bool> {
      co_await run_import_mode(cli, "", "");
      co_return true;
    }());
    const std::string err = ::testing::internal::GetCapturedStderr();
    context.restart();
    context.run();
    peer.join();
    ASSERT_EQ(runs.size(), c.steps.size()) << err;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(runs[i], to_hex(testing::hex("B3 10 " + str(c.steps[i].statement) + " A0 A0")));
    }
    const std::size_t header = err.find("-- Index Creation ---");
    const std::size_t import = err.find("\n\n-- Data Import ---");
    ASSERT_NE(header, std::string::npos) << err;
    ASSERT_NE(import, std::string::npos) << err;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    const std::size_t from = err.find('\n', header) + 1;
    EXPECT_EQ(err.substr(from, import + 1 - from), expected);
  }
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace lumivale::bench
