#include "bench/bolt_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/bench/scripted_peer.h"

namespace lumivale::bench {
namespace {

using testing::Bytes;
using testing::hex;
using testing::PeerSocket;
using testing::ScriptedPeer;
using testing::str;
using testing::to_hex;

const std::string kAgent = str("lumivale-bench/0.1");

std::string error_text(const std::optional<BenchBoltError>& e) {
  return e ? e->display() : std::string("none");
}

TEST(BenchBoltHandshake, VersionAnswersDecideTheLogOn) {
  struct Case {
    const char* answer;
    const char* error;        // display text, or "" for a logged-on connection
    bool logon;               // 5.x: HELLO without credentials, then LOGON
  };
  const Case cases[] = {
      {"00 00 00 00", "Protocol: server rejected all Bolt version proposals", false},
      {"00 00 00 03", "Protocol: unexpected Bolt version 3.0", false},
      {"00 00 00 06", "Protocol: unexpected Bolt version 6.0", false},
      {"00 00 04 05", "", true},
      {"00 00 08 05", "", true},
      {"00 00 01 04", "", false},
      {"00 00 04 04", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Bytes proposal;
    std::vector<Bytes> messages;
    ScriptedPeer peer([&](PeerSocket& s) {
      proposal = s.accept_handshake(c.answer);
      if (*c.error != 0) return;
      messages.push_back(s.read_message());
      s.send_message("B1 70 A0");
      if (c.logon) {
        messages.push_back(s.read_message());
        s.send_message("B1 70 A0");
      }
    });
    boost::asio::io_context context;
    BenchBolt::Connected connected = testing::connect_to(context, peer, "", "");
    peer.join();
    EXPECT_EQ(to_hex(proposal),
              "60 60 B0 17 00 00 04 05 00 00 01 04 00 00 00 00 00 00 00 00");
    if (*c.error != 0) {
      ASSERT_TRUE(connected.error);
      EXPECT_EQ(connected.error->display(), c.error);
      EXPECT_EQ(connected.bolt, nullptr);
      continue;
    }
    ASSERT_FALSE(connected.error) << connected.error->display();
    const Bytes answer = hex(c.answer);
    EXPECT_EQ(connected.bolt->version_major(), answer[3]);
    EXPECT_EQ(connected.bolt->version_minor(), answer[2]);
    if (c.logon) {
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(to_hex(messages[0]), "B1 01 A2 " + str("user_agent") + " " + kAgent + " " +
                                         str("bolt_agent") + " A1 " + str("product") + " " +
                                         kAgent);
      // Empty credentials travel as empty strings.
      EXPECT_EQ(to_hex(messages[1]), "B1 6A A3 " + str("scheme") + " " + str("basic") + " " +
                                         str("principal") + " 80 " + str("credentials") + " 80");
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(to_hex(messages[0]), "B1 01 A4 " + str("user_agent") + " " + kAgent + " " +
                                         str("scheme") + " " + str("basic") + " " +
                                         str("principal") + " 80 " + str("credentials") + " 80");
    }
  }
}

TEST(BenchBoltHandshake, RefusedLogOnIsTheServersFailureText) {
  ScriptedPeer peer([](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.read_message();
    s.send_message("B1 70 A0");
    s.read_message();
    s.send_message("B1 7F A2 " + str("code") + " " + str("Neo.ClientError.Security.Unauthorized") +
                   " " + str("message") + " " + str("bad credentials"));
  });
  boost::asio::io_context context;
  BenchBolt::Connected connected = testing::connect_to(context, peer, "admin", "bad");
  ASSERT_TRUE(connected.error);
  EXPECT_EQ(connected.error->display(),
            "Server: code | Neo.ClientError.Security.Unauthorized | message | bad credentials");
  EXPECT_EQ(connected.error->debug(),
            "ServerFailure(\"code | Neo.ClientError.Security.Unauthorized | message | bad "
            "credentials\")");
}

TEST(BenchBoltHandshake, ConnectionRefusedIsAnIoError) {
  boost::asio::io_context context;
  std::uint16_t port;
  {
    // A port that was just free and now has no listener.
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  BenchBolt::Connected connected =
      testing::run_task(context, BenchBolt::connect("127.0.0.1", port, "", ""));
  ASSERT_TRUE(connected.error);
  EXPECT_EQ(connected.error->kind(), BenchBoltError::Kind::Io);
  EXPECT_EQ(connected.error->display().rfind("IO: ", 0), 0u);
  EXPECT_EQ(connected.error->debug().rfind("Io(Os { code: ", 0), 0u) << connected.error->debug();
}

// The request bytes, written without a peer.
class BenchBoltEncoding : public ::testing::Test {
 protected:
  boost::asio::io_context context;
  BenchBolt bolt{BenchBolt::Socket(context)};

  std::string run_bytes(std::string_view query, const QueryParams& params) {
    bolt.encode_run(query, params);
    return to_hex(bolt.write_buffer());
  }
};

TEST_F(BenchBoltEncoding, IntegerParametersTakeTheirSmallestForm) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00"},
      {127, "7F"},
      {-16, "F0"},
      {-17, "C8 EF"},
      {-128, "C8 80"},
      {128, "C9 00 80"},
      {32767, "C9 7F FF"},
      {32768, "CA 00 00 80 00"},
      {-2147483648LL, "CA 80 00 00 00"},
      {2147483648LL, "CB 00 00 00 00 80 00 00 00"},
      {INT64_MIN, "CB 80 00 00 00 00 00 00 00"},
  };
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(run_bytes("q", {{"x", value}}), "B3 10 81 71 A1 81 78 " + std::string(bytes) + " A0")
        << value;
  }
  EXPECT_EQ(run_bytes("q", {}), "B3 10 81 71 A0 A0");
  EXPECT_EQ(run_bytes("q", {{"from", 1}, {"to", 2}}),
            "B3 10 81 71 A2 84 66 72 6F 6D 01 82 74 6F 02 A0");
  bolt.encode_pull_all();
  EXPECT_EQ(to_hex(bolt.write_buffer()), "B1 3F A1 81 6E FF");
}

TEST_F(BenchBoltEncoding, StringAndMapSizeClasses) {
  const std::pair<std::size_t, const char*> strings[] = {
      {15, "8F"},       {16, "D0 10"},       {255, "D0 FF"},
      {256, "D1 01 00"}, {65535, "D1 FF FF"}, {65536, "D2 00 01 00 00"},
  };
  for (const auto& [size, header] : strings) {
    bolt.encode_run(std::string(size, 'a'), {});
    const Bytes& b = bolt.write_buffer();
    const Bytes want = hex(header);
    ASSERT_GE(b.size(), 2 + want.size() + size + 2);
    EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 2 + static_cast<long>(want.size())), want) << size;
    EXPECT_EQ(b.size(), 2 + want.size() + size + 2) << size;
  }
  const std::pair<std::size_t, const char*> maps[] = {
      {15, "AF"}, {16, "D8 10"}, {256, "D9 01 00"}};
  for (const auto& [count, header] : maps) {
    QueryParams params;
    for (std::size_t i = 0; i < count; ++i) params.emplace_back("p" + std::to_string(i), 1);
    bolt.encode_run("q", params);
    const Bytes& b = bolt.write_buffer();
    const Bytes want = hex(header);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 4 + static_cast<long>(want.size())), want) << count;
  }
}

TEST(BenchBoltFraming, LargeBodiesAreCutIntoFullChunks) {
  // A 65,529-byte query makes a RUN body of exactly 65,536 bytes.
  Bytes raw;
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    raw = s.read_exact(2 + 65535 + 2 + 1 + 2);
  });
  boost::asio::io_context context;
  BenchBolt::Connected c = testing::connect_to(context, peer);
  ASSERT_FALSE(c.error) << c.error->display();
  c.bolt->encode_run(std::string(65529, 'x'), {});
  ASSERT_EQ(c.bolt->write_buffer().size(), 65536u);
  EXPECT_FALSE(testing::run_task(context, c.bolt->write_message()));
  EXPECT_FALSE(testing::run_task(context, c.bolt->flush()));
  peer.join();
  ASSERT_EQ(raw.size(), 65542u);
  EXPECT_EQ(to_hex(Bytes(raw.begin(), raw.begin() + 4)), "FF FF B3 10");
  EXPECT_EQ(to_hex(Bytes(raw.begin() + 65537, raw.end())), "00 01 A0 00 00");
}

// Each case: what the peer answers to one read, and what read_message gives.
TEST(BenchBoltFraming, AnswersAreReadByHeaderAndTag) {
  struct Case {
    const char* label;
    std::function<void(PeerSocket&)> answer;
    const char* outcome;  // "tag XX" or the error's display text
  };
  const Case cases[] = {
      {"split over chunks", [](PeerSocket& s) { s.send_hex("00 01 B1 00 02 70 A0 00 00"); },
       "tag 70"},
      {"not a structure", [](PeerSocket& s) { s.send_message("4E 00"); },
       "Protocol: expected structure marker, got 0x4E"},
      {"one byte", [](PeerSocket& s) { s.send_message("B0"); },
       "Protocol: empty response message"},
      // An end marker alone is the server's keep-alive between messages: skipped.
      {"a keep-alive, then a message", [](PeerSocket& s) { s.send_hex("00 00 00 01 B1 00 01 70 00 00"); },
       "tag 70"},
      {"a keep-alive, then the end",
       [](PeerSocket& s) {
         s.send_hex("00 00");
         s.close();
       },
       "IO: unexpected end of file"},
      {"closed inside a chunk",
       [](PeerSocket& s) {
         s.send_hex("00 04 B1 70");
         s.close();
       },
       "IO: unexpected end of file"},
      {"closed before a header", [](PeerSocket& s) { s.close(); }, "IO: unexpected end of file"},
      {"past the size bound",
       [](PeerSocket& s) {
         // 256 full chunks, then the header of one that would pass 16 MiB: refused before its
         // bytes are waited for (none follow).
         Bytes chunk(2 + 65535, 0xB1);
         chunk[0] = 0xFF;
         chunk[1] = 0xFF;
         for (int i = 0; i < 256; ++i) s.send(chunk);
         s.send_hex("01 01");
       },
       "Protocol: message exceeds maximum size of 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedPeer peer([&](PeerSocket& s) {
      s.accept_handshake("00 00 04 05");
      s.accept_log_on();
      c.answer(s);
      // Hold the connection until the client is done with it.
      s.read_exact(1);
    });
    boost::asio::io_context context;
    BenchBolt::Connected conn = testing::connect_to(context, peer);
    ASSERT_FALSE(conn.error) << conn.error->display();
    std::uint8_t tag = 0;
    const std::optional<BenchBoltError> e =
        testing::run_task(context, conn.bolt->read_message(tag));
    char got[16];
    std::snprintf(got, sizeof got, "tag %02X", tag);
    EXPECT_EQ(e ? e->display() : std::string(got), c.outcome);
    conn.bolt.reset();
    peer.join();
  }
}

TEST(BenchBoltExecute, FailedRunIsResetAndTheNextExecutionWorks) {
  std::vector<Bytes> received;
  ScriptedPeer peer([&](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    // RUN and PULL both arrive before anything is answered.
    received.push_back(s.read_message());
    received.push_back(s.read_message());
    s.send_message("B1 7F A2 " + str("code") + " " + str("X") + " " + str("message") + " " +
                   str("Y"));
    s.send_message("B0 7E");
    received.push_back(s.read_message());  // RESET
    s.send_message("B1 70 A0");
    received.push_back(s.read_message());
    received.push_back(s.read_message());
    s.send_message("B1 70 A1 " + str("fields") + " 91 " + str("n"));
    s.send_message("B1 71 91 01");
    s.send_message("B1 71 91 02");
    s.send_message("B1 70 A0");
  });
  boost::asio::io_context context;
  BenchBolt::Connected c = testing::connect_to(context, peer);
  ASSERT_FALSE(c.error) << c.error->display();
  const std::optional<BenchBoltError> failed =
      testing::run_task(context, c.bolt->execute("RETURN $id", {{"id", 5}}));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), BenchBoltError::Kind::ServerFailure);
  EXPECT_EQ(failed->display(), "Server: code | X | message | Y");
  EXPECT_FALSE(testing::run_task(context, c.bolt->reset()));
  EXPECT_EQ(error_text(testing::run_task(context, c.bolt->execute("RETURN 1", {}))), "none");
  peer.join();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(to_hex(received[0]), "B3 10 " + str("RETURN $id") + " A1 82 69 64 05 A0");
  EXPECT_EQ(to_hex(received[1]), "B1 3F A1 81 6E FF");
  EXPECT_EQ(to_hex(received[2]), "B0 0F");
}

TEST(BenchBoltExecute, UnexpectedAnswersAreProtocolOrServerErrors) {
  struct Case {
    const char* label;
    std::vector<const char*> answers;  // message bodies sent after RUN and PULL arrived
    const char* error;
  };
  const Case cases[] = {
      {"RUN ignored", {"B0 7E"}, "Protocol: expected SUCCESS, got tag 0x7E"},
      {"stream ended by IGNORED", {"B1 70 A0", "B1 71 90", "B0 7E"},
       "Protocol: unexpected tag during PULL: 0x7E"},
      {"stream ended by FAILURE", {"B1 70 A0", "B1 71 90", "B1 7F A0"},
       "Server: query failed during PULL"},
      {"empty FAILURE to RUN", {"B1 7F A0"}, "Server: FAILURE (raw 3 bytes: [B1, 7F, A0])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedPeer peer([&](PeerSocket& s) {
      s.accept_handshake("00 00 04 05");
      s.accept_log_on();
      s.read_message();
      s.read_message();
      for (const char* a : c.answers) s.send_message(a);
      s.read_exact(1);
    });
    boost::asio::io_context context;
    BenchBolt::Connected conn = testing::connect_to(context, peer);
    ASSERT_FALSE(conn.error) << conn.error->display();
    EXPECT_EQ(error_text(testing::run_task(context, conn.bolt->execute("RETURN 1", {}))),
              c.error);
    conn.bolt.reset();
    peer.join();
  }
}

TEST(BenchBoltExecute, ResetSkipsEveryAnswerUntilSuccess) {
  ScriptedPeer peer([](PeerSocket& s) {
    s.accept_handshake("00 00 04 05");
    s.accept_log_on();
    s.read_message();
    s.send_message("B1 7F A0");
    s.send_message("B0 7E");
    s.send_message("B1 71 90");
    s.send_message("B1 70 A0");
    s.read_exact(1);
  });
  boost::asio::io_context context;
  BenchBolt::Connected conn = testing::connect_to(context, peer);
  ASSERT_FALSE(conn.error) << conn.error->display();
  EXPECT_FALSE(testing::run_task(context, conn.bolt->reset()));
  conn.bolt.reset();
}

TEST(BenchRawFailure, StringsAreGatheredWithoutDecoding) {
  const auto body = [](const std::string& h) { return hex(h); };
  std::string hundred = "B1 7F";
  for (int i = 0; i < 98; ++i) hundred += " 01";
  std::string first64;
  const Bytes h = hex(hundred);
  for (int i = 0; i < 64; ++i) first64 += (i > 0 ? ", " : "") + to_hex(Bytes{h[static_cast<std::size_t>(i)]});
  const std::pair<std::string, std::string> cases[] = {
      {"B1 7F A2 " + str("code") + " " + str("X") + " " + str("message") + " " + str("Y"),
       "code | X | message | Y"},
      {"B1 7F A0", "FAILURE (raw 3 bytes: [B1, 7F, A0])"},
      {hundred, "FAILURE (raw 100 bytes: [" + first64 + "])"},
      // Invalid UTF-8 (a lone continuation byte, an overlong form) is skipped.
      {"B1 7F A2 81 80 " + str("ok") + " 82 C0 80 " + str("fine"), "ok | fine"},
      // A string running past the end stops the scan; what came before is kept.
      {"B1 7F A1 " + str("code") + " 85 61 62", "code"},
      {"B1 7F A1 85 61", "FAILURE (raw 5 bytes: [B1, 7F, A1, 85, 61])"},
      // One- and two-byte length classes; a lone D0 at the end is no string.
      {"B1 7F A1 D0 02 61 62 D1 00 03 63 64 65 D0", "ab | cde"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(report_raw_failure(body(bytes)), text) << bytes;
  }
}

}  // namespace
}  // namespace lumivale::bench
