// The shell's Bolt client against byte strings and a scripted peer on a loopback socket, which
// can answer what a real server never sends: rejected versions, IGNORED, oversized or cut-off
// messages, FAILUREs without code or message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/bolt_client/client.h"
#include "cli/bolt_client/messages.h"
#include "cli/runtime.h"
#include "server/bolt/framing.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::cli::bolt {
namespace {

namespace sb = server::bolt;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using PS = PackStreamValue;

Bytes encode(const PS& value) {
  Bytes out;
  server::packstream::encode_value(value, out);
  return out;
}
Bytes chunked(const PS& value) {
  Bytes out;
  sb::append_chunked(out, encode(value));
  return out;
}
PS success(PackStreamMap metadata = {}) {
  return PS::structure(sb::kSuccessTag, {PS::map(std::move(metadata))});
}
PS failure(std::string code, std::string message) {
  PackStreamMap m;
  m.emplace_back("code", PS::string(std::move(code)));
  m.emplace_back("message", PS::string(std::move(message)));
  return PS::structure(sb::kFailureTag, {PS::map(std::move(m))});
}
const PS ignored = PS::structure(sb::kIgnoredTag, {});

// The far end of one connection, driven by blocking calls on its own thread.
class Peer {
 public:
  explicit Peer(tcp::socket socket) : socket_(std::move(socket)) {}
  Bytes read(std::size_t n) {
    Bytes b(n);
    asio::read(socket_, asio::buffer(b));
    return b;
  }
  // One whole message, decoded.
  PS read_message() {
    Bytes message;
    for (;;) {
      Bytes header = read(2);
      const std::size_t size = (std::size_t{header[0]} << 8) | header[1];
      if (size == 0) break;
      Bytes chunk = read(size);
      message.insert(message.end(), chunk.begin(), chunk.end());
    }
    return server::packstream::decode_value(message);
  }
  void write(const Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void send(const PS& value) { write(chunked(value)); }
  // The 20 handshake bytes, then the agreed version.
  void accept_handshake() {
    read(20);
    write({0, 0, 4, 5});
  }
  // Waits until the client closes the connection.
  void wait_for_close() {
    std::uint8_t byte;
    boost::system::error_code ec;
    while (!ec) socket_.read_some(asio::buffer(&byte, 1), ec);
  }
  void close() { socket_.close(); }
  void shutdown_sending() { socket_.shutdown(tcp::socket::shutdown_send); }

 private:
  tcp::socket socket_;
};

// A listener on a free loopback port whose one connection runs `script`; later connection
// attempts are refused.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        port_(acceptor_.local_endpoint().port()) {
    thread_ = std::thread([this, script = std::move(script)] {
      boost::system::error_code ec;
      tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      acceptor_.close();
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      Peer peer(std::move(socket));
      try {
        script(peer);
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    });
  }
  ~ScriptedServer() { join(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // Waits for the script; its exception text, if it threw.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::thread thread_;
  std::string error_;
};

// A client stream connected to `server` (no handshake).
std::unique_ptr<BoltStream> raw_stream(ShellRuntime& runtime, const ScriptedServer& server) {
  tcp::socket socket(runtime.context());
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  return std::make_unique<BoltStream>(tcp_transport(std::move(socket)));
}

// The text of the error a task throws, or "no error".
template <class T>
std::string error_of(ShellRuntime& runtime, Task<T> task) {
  try {
    run_on(runtime, std::move(task));
  } catch (const BoltClientError& e) {
    return e.what();
  }
  return "no error";
}

std::string error_of_read(ShellRuntime& runtime, std::function<void(Peer&)> script) {
  ScriptedServer server(std::move(script));
  auto stream = raw_stream(runtime, server);
  std::string text = error_of(runtime, bolt_read_message(*stream));
  stream->close();
  EXPECT_EQ(server.join(), "");
  return text;
}

TEST(BoltFraming, RequestsGoOutAsChunksWithTheEndMarker) {
  EXPECT_EQ(frame_request(sb::Commit{}), (Bytes{0x00, 0x02, 0xB0, 0x12, 0x00, 0x00}));
  EXPECT_EQ(frame_request(sb::Goodbye{}), (Bytes{0x00, 0x02, 0xB0, 0x02, 0x00, 0x00}));
  // A RUN of an N-byte query encodes to structure header (2), text header, text, two empty maps
  // (2): the query lengths give encodings of exactly 65,535, 65,536 and 100,000 bytes.
  struct Case {
    std::size_t query_length;
    std::size_t encoded;
    std::vector<std::size_t> chunks;
  };
  for (const Case& c : {Case{65528, 65535, {65535}}, Case{65529, 65536, {65535, 1}},
                        Case{99991, 100000, {65535, 34465}}}) {
    const Bytes framed = frame_request(sb::Run{std::string(c.query_length, 'x'), {}, {}});
    ASSERT_EQ(framed.size(), c.encoded + 2 * c.chunks.size() + 2) << c.encoded;
    std::size_t pos = 0;
    for (std::size_t chunk : c.chunks) {
      EXPECT_EQ((std::size_t{framed[pos]} << 8) | framed[pos + 1], chunk) << c.encoded;
      pos += 2 + chunk;
    }
    EXPECT_EQ(framed[pos], 0);
    EXPECT_EQ(framed[pos + 1], 0);
  }
}

// A transport whose every write fails, as writes to a connection the server reset do.
class FailingWrites final : public Transport {
 public:
  explicit FailingWrites(int& writes) : writes_(writes) {}
  Task<std::size_t> read_some(std::span<std::uint8_t>) override { co_return 0; }
  Task<void> write_all(std::span<const std::uint8_t>) override {
    ++writes_;
    throw boost::system::system_error(asio::error::broken_pipe);
    co_return;
  }
  void close() override {}

 private:
  int& writes_;
};

// A request that fits the write buffer reaches the transport only at the flush, which is an
// I/O error of its own; a larger one fails while its chunks are written, a server I/O error.
TEST(BoltFraming, AFailedChunkWriteAndAFailedFlushAreToldApart) {
  ShellRuntime runtime;
  const std::string broken = boost::system::error_code(asio::error::broken_pipe).message();
  struct Case {
    ClientRequest request;
    std::string text;
  };
  const Case cases[] = {
      {sb::Commit{}, "I/O error: " + broken},
      {sb::Run{std::string(BoltStream::kBufferSize - 100, 'x'), {}, {}}, "I/O error: " + broken},
      {sb::Run{std::string(BoltStream::kBufferSize, 'x'), {}, {}},
       "server error: I/O error: " + broken},
      {sb::Run{std::string(100000, 'x'), {}, {}}, "server error: I/O error: " + broken},
  };
  for (const Case& c : cases) {
    int writes = 0;
    BoltStream stream(std::make_unique<FailingWrites>(writes));
    EXPECT_EQ(error_of(runtime, bolt_write_chunks(stream, c.request)), c.text)
        << frame_request(c.request).size() << " bytes";
    EXPECT_EQ(writes, 1) << "the request is tried once";
  }
}

TEST(BoltFraming, AnswersAreJudgedByTheirStructure) {
  struct Case {
    PS value;
    std::string text;  // the debug form of the response, or the error's text
  };
  const std::vector<Case> cases = {
      {PS::integer(1), "error: protocol error: expected structure for server message"},
      {PS::structure(0x70, {PS::integer(3)}),
       "error: protocol error: expected map at field 0, got Integer(3)"},
      {PS::structure(0x4E, {}), "error: protocol error: unknown server message tag: 0x4E"},
      {PS::structure(0x70, {}), "Success { metadata: [] }"},
      {PS::structure(0x7F, {PS::null()}), "Failure { metadata: [] }"},
      {PS::structure(0x7E, {}), "Ignored"},
      {PS::structure(0x71, {PS::list({PS::integer(1), PS::string("a")})}),
       "Record { fields: [Integer(1), String(\"a\")] }"},
      {PS::structure(0x71, {PS::integer(7)}), "Record { fields: [Integer(7)] }"},
      {PS::structure(0x71, {}), "Record { fields: [] }"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = response_debug_text(parse_bolt_response(c.value));
    } catch (const ServerError& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.text) << server::packstream::debug_text(c.value);
  }
}

TEST(BoltFraming, FailureCodeAndMessageTakeTheLastTextEntries) {
  const auto pair = [](std::string k, PS v) { return std::make_pair(std::move(k), std::move(v)); };
  struct Case {
    PackStreamMap metadata;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{}, "Neo.ClientError.Statement.SyntaxError", "unknown error"},
      {{pair("message", PS::string("m"))}, "Neo.ClientError.Statement.SyntaxError", "m"},
      {{pair("code", PS::string("C"))}, "C", "unknown error"},
      {{pair("code", PS::string("A")), pair("code", PS::integer(5)), pair("message", PS::null())},
       "A",
       "unknown error"},
      {{pair("code", PS::string("A")), pair("code", PS::string("B")), pair("Code", PS::string("x")),
        pair("message", PS::string("m1")), pair("message", PS::string("m2"))},
       "B",
       "m2"},
  };
  for (const Case& c : cases) {
    auto [code, message] = failure_code_and_message(c.metadata);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
  }
}

TEST(BoltFraming, ReadingStopsAtTheSizeLimitAndAtEveryEndOfStream) {
  ShellRuntime runtime;
  const std::string closed = "server error: connection closed";
  // A chunk header and a chunk that arrive in pieces are still one message.
  {
    ScriptedServer server([](Peer& p) {
      const Bytes bytes = chunked(success({{"k", PS::string("value")}}));
      for (std::uint8_t b : bytes) p.write({b});
      p.wait_for_close();
    });
    auto stream = raw_stream(runtime, server);
    BoltResponse r = run_on(runtime, bolt_read_message(*stream));
    EXPECT_EQ(response_debug_text(r), "Success { metadata: [(\"k\", String(\"value\"))] }");
    stream->close();
  }
  EXPECT_EQ(error_of_read(runtime,
                          [](Peer& p) {
                            p.write({0x00, 0x03, 0xB0, 0x7E});
                          }),
            closed)
      << "inside a chunk";
  EXPECT_EQ(error_of_read(runtime, [](Peer& p) { p.write({0x00}); }), closed) << "inside a header";
  EXPECT_EQ(error_of_read(runtime,
                          [](Peer& p) {
                            p.write({0x00, 0x02, 0xB0, 0x7E});
                          }),
            closed)
      << "between chunks";
  EXPECT_EQ(error_of_read(runtime, [](Peer&) {}), closed) << "before a message";
  // An end marker alone is the server's keep-alive (an empty chunk between messages): skipped, so
  // the stream then ends before a message.
  EXPECT_EQ(error_of_read(runtime,
                          [](Peer& p) {
                            p.write({0x00, 0x00});
                          }),
            closed)
      << "after a keep-alive";
  // Bytes after the first value are ignored.
  {
    ScriptedServer server([](Peer& p) {
      Bytes m = encode(ignored);
      m.push_back(0xC0);
      Bytes out;
      sb::append_chunked(out, m);
      p.write(out);
      p.wait_for_close();
    });
    auto stream = raw_stream(runtime, server);
    EXPECT_EQ(response_debug_text(run_on(runtime, bolt_read_message(*stream))), "Ignored");
    stream->close();
  }

  // A SUCCESS of exactly 16,777,216 bytes: B1 70, A1, 81 6B, D2 + 4 length bytes, the text.
  const std::size_t text_length = sb::kMaxMessageSize - 10;
  const Bytes largest = [&] {
    Bytes m = encode(success({{"k", PS::string(std::string(text_length, 'a'))}}));
    EXPECT_EQ(m.size(), sb::kMaxMessageSize);
    return m;
  }();
  {
    ScriptedServer server([&](Peer& p) {
      Bytes out;
      sb::append_chunked(out, largest);
      p.write(out);
      p.wait_for_close();
    });
    auto stream = raw_stream(runtime, server);
    BoltResponse r = run_on(runtime, bolt_read_message(*stream));
    ASSERT_EQ(r.kind, BoltResponse::Kind::Success);
    EXPECT_EQ(r.metadata.at(0).second.as_string().size(), text_length);
    stream->close();
  }
  // One byte more, or a whole 17 MiB: refused, and the rest of the message read and dropped up
  // to its end marker, so that the answer behind it is read in step. The chunks of the refused
  // message come in the server's largest size and in small ones (as a keep-alive-free stream of
  // any chunking may), and its end marker arrives apart from its last chunk.
  struct TooLarge {
    std::size_t extra;  // bytes beyond the limit
    std::size_t chunk;  // chunk size of the refused message
  };
  for (const TooLarge& t : {TooLarge{1, sb::kMaxChunkSize}, TooLarge{std::size_t{1} << 20, 1000}}) {
    const std::size_t total = sb::kMaxMessageSize + t.extra;
    ScriptedServer server([&](Peer& p) {
      Bytes out;
      for (std::size_t pos = 0; pos < total; pos += t.chunk) {
        const std::size_t n = std::min(t.chunk, total - pos);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), n, 0xAB);
      }
      p.write(out);
      p.write({0x00, 0x00});
      p.send(success({{"after", PS::boolean(true)}}));
      p.wait_for_close();
    });
    auto stream = raw_stream(runtime, server);
    EXPECT_EQ(error_of(runtime, bolt_read_message(*stream)),
              "answer too large (" + std::to_string(total) + " bytes, at most 16 MiB)");
    EXPECT_EQ(response_debug_text(run_on(runtime, bolt_read_message(*stream))),
              "Success { metadata: [(\"after\", Bool(true))] }");
    stream->close();
  }
}

TEST(BoltFraming, DemandedSuccessReportsOtherAnswers) {
  ShellRuntime runtime;
  struct Case {
    PS answer;
    std::string label, text;
  };
  const std::vector<Case> cases = {
      {ignored, "COMMIT", "protocol error: expected SUCCESS after COMMIT, got Ignored"},
      {PS::structure(0x71, {PS::list({PS::integer(1)})}), "BEGIN",
       "protocol error: expected SUCCESS after BEGIN, got Record { fields: [Integer(1)] }"},
      {failure("Neo.ClientError.X", "boom"), "RUN", "RUN failed: Neo.ClientError.X: boom"},
      {PS::structure(0x7F, {}), "ROLLBACK",
       "ROLLBACK failed: Neo.ClientError.Statement.SyntaxError: unknown error"},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](Peer& p) {
      p.send(c.answer);
      p.wait_for_close();
    });
    auto stream = raw_stream(runtime, server);
    EXPECT_EQ(error_of(runtime, bolt_expect_success(*stream, c.label)), c.text);
    stream->close();
  }
}

// Connects through `script`; the error text, or "connected".
std::string connect_text(ShellRuntime& runtime, std::function<void(Peer&)> script,
                         std::optional<std::string> user = std::nullopt,
                         std::optional<std::string> password = std::nullopt) {
  ScriptedServer server(std::move(script));
  ConnectOptions options;
  options.address = server.address();
  options.user = std::move(user);
  options.password = std::move(password);
  BackendResult<std::unique_ptr<BoltClient>> client =
      BoltClient::connect(runtime, std::move(options));
  std::string text = client.ok() ? "connected" : client.error();
  if (client.ok()) client.value()->close();
  EXPECT_EQ(server.join(), "");
  return text;
}

TEST(BoltConnect, HandshakeAnswersAndLogOnMaps) {
  ShellRuntime runtime;
  const Bytes proposal = {0x60, 0x60, 0xB0, 0x17, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(connect_text(runtime,
                         [&](Peer& p) {
                           EXPECT_EQ(p.read(20), proposal);
                           p.write({0, 0, 0, 0});
                         }),
            "protocol error: server rejected all proposed Bolt versions");
  EXPECT_EQ(connect_text(runtime, [](Peer& p) { p.read(20); }), "I/O error: early eof");
  EXPECT_EQ(connect_text(runtime,
                         [](Peer& p) {
                           p.read(20);
                           p.write({0, 0});
                         }),
            "I/O error: early eof");

  // HELLO carries the user agent alone; LOGON "none" without a password, "basic" with one (an
  // empty one counts).
  struct Case {
    std::optional<std::string> user, password;
    std::string auth;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Map([(\"scheme\", String(\"none\"))])"},
      {"alice", std::nullopt, "Map([(\"scheme\", String(\"none\"))])"},
      {"alice", "",
       "Map([(\"scheme\", String(\"basic\")), (\"principal\", String(\"alice\")), "
       "(\"credentials\", String(\"\"))])"},
      {"alice", "pw",
       "Map([(\"scheme\", String(\"basic\")), (\"principal\", String(\"alice\")), "
       "(\"credentials\", String(\"pw\"))])"},
  };
  for (const Case& c : cases) {
    std::string hello, logon;
    EXPECT_EQ(connect_text(
                  runtime,
                  [&](Peer& p) {
                    p.accept_handshake();
                    hello = server::packstream::debug_text(p.read_message());
                    p.send(success());
                    logon = server::packstream::debug_text(p.read_message());
                    p.send(success());
                    // GOODBYE: fields none.
                    EXPECT_EQ(p.read_message(), PS::structure(sb::kGoodbyeTag, {}));
                    p.wait_for_close();
                  },
                  c.user, c.password),
              "connected");
    EXPECT_EQ(
        hello,
        "Structure { tag: 1, fields: [Map([(\"user_agent\", String(\"lumivale-cli/0.1.0\"))])] }");
    EXPECT_EQ(logon, "Structure { tag: 106, fields: [" + c.auth + "] }");
  }
  // A refused log-on names the label and the server's code and message.
  EXPECT_EQ(connect_text(runtime,
                         [](Peer& p) {
                           p.accept_handshake();
                           p.read_message();
                           p.send(success());
                           p.read_message();
                           p.send(failure("Neo.ClientError.Security.Unauthorized", "no"));
                           p.wait_for_close();
                         }),
            "LOGON failed: Neo.ClientError.Security.Unauthorized: no");
}

TEST(BoltClient, FailedStatementIsResetAndTheNextOneRuns) {
  ShellRuntime runtime;
  std::vector<std::string> seen;
  ScriptedServer server([&](Peer& p) {
    const auto note = [&] { seen.push_back(server::packstream::debug_text(p.read_message())); };
    p.accept_handshake();
    p.read_message();
    p.send(success());
    p.read_message();
    p.send(success());
    note();  // RUN
    p.send(failure("Neo.ClientError.Statement.SyntaxError", "bad"));
    note();  // RESET
    p.send(success());
    note();  // RUN
    p.send(success({{"fields", PS::list({PS::string("x"), PS::integer(3), PS::string("y")})}}));
    note();  // PULL
    p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(1), PS::string("a")})}));
    // A node missing its fields becomes null; the other field stays.
    p.send(PS::structure(sb::kRecordTag,
                         {PS::list({PS::structure('N', {PS::integer(1)}), PS::string("b")})}));
    p.send(success({{"nodes-created", PS::integer(2)},
                    {"type", PS::string("rw")},
                    {"db", PS::string("lumivale")},
                    {"has_more", PS::boolean(true)}}));
    note();  // RUN, now with the adopted database
    p.send(success());
    note();  // PULL
    p.send(PS::structure(sb::kIgnoredTag, {}));
    note();  // RESET
    p.send(ignored);
    note();  // BEGIN
    p.send(success());
    note();  // COMMIT
    p.send(success({{"bookmark", PS::string("b1")}}));
    note();  // GOODBYE
    p.wait_for_close();
  });
  ConnectOptions options;
  options.address = server.address();
  auto client = BoltClient::connect(runtime, options);
  ASSERT_TRUE(client.ok()) << client.error();
  BoltClient& c = *client.value();
  const ParameterMap none;

  auto first = c.run("RETURN nope", none);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "RUN failed: Neo.ClientError.Statement.SyntaxError: bad");

  ParameterMap parameters;
  parameters.emplace("p", CypherValue::integer(5));
  auto second = c.run("RETURN $p", parameters);
  ASSERT_TRUE(second.ok()) << second.error();
  const ShellQueryResult& r = second.value();
  EXPECT_EQ(r.columns, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][0].as_int(), 1);
  EXPECT_TRUE(r.rows[1][0].is_null());
  EXPECT_EQ(r.rows[1][1].as_string(), "b");
  EXPECT_EQ(r.database, std::optional<std::string>("lumivale"));
  ASSERT_FALSE(r.summary.empty());
  EXPECT_EQ(r.summary[0].first, "nodes_created");
  EXPECT_EQ(r.summary[1].first, "type");
  EXPECT_EQ(c.current_database(), std::optional<std::string>("lumivale"));

  auto third = c.run("RETURN 1", none);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "protocol error: PULL was IGNORED");
  EXPECT_TRUE(c.begin().ok());
  EXPECT_TRUE(c.commit().ok());
  EXPECT_EQ(c.describe_target(), "bolt://" + server.address());
  c.close();
  EXPECT_EQ(server.join(), "");

  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0], "Structure { tag: 16, fields: [String(\"RETURN nope\"), Map([]), Map([])] }");
  EXPECT_EQ(seen[1], "Structure { tag: 15, fields: [] }");
  EXPECT_EQ(seen[2],
            "Structure { tag: 16, fields: [String(\"RETURN $p\"), Map([(\"p\", Integer(5))]), "
            "Map([])] }");
  EXPECT_EQ(seen[3], "Structure { tag: 63, fields: [Map([(\"n\", Integer(-1))])] }");
  EXPECT_EQ(seen[4],
            "Structure { tag: 16, fields: [String(\"RETURN 1\"), Map([]), "
            "Map([(\"db\", String(\"lumivale\"))])] }");
  EXPECT_EQ(seen[6], "Structure { tag: 15, fields: [] }");
  EXPECT_EQ(seen[7], "Structure { tag: 17, fields: [Map([(\"db\", String(\"lumivale\"))])] }");
  EXPECT_EQ(seen[8], "Structure { tag: 18, fields: [] }");
  EXPECT_EQ(seen[9], "Structure { tag: 2, fields: [] }");
}

// A server that closes its side after logging in (a restart, a proxy's time-out): every later call
// fails with the closed connection at once instead of waiting for bytes that never come.
TEST(BoltClient, ServerThatClosesItsSideFailsEveryLaterCall) {
  ShellRuntime runtime;
  ScriptedServer server([](Peer& p) {
    p.accept_handshake();
    p.read_message();
    p.send(success());
    p.read_message();
    p.send(success());
    p.shutdown_sending();
    p.wait_for_close();
  });
  ConnectOptions options;
  options.address = server.address();
  auto client = BoltClient::connect(runtime, options);
  ASSERT_TRUE(client.ok()) << client.error();
  BoltClient& c = *client.value();
  auto first = c.run("RETURN 1", {});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "connection lost");
  EXPECT_TRUE(c.connection_lost());
  // Each later call tries a new connection, which the gone server refuses.
  const std::string refused = "connection lost; reconnecting failed: I/O error: " +
                              boost::system::error_code(asio::error::connection_refused).message();
  for (int i = 0; i < 2; ++i) {
    auto result = c.run("RETURN 1", {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), refused) << "statement " << i;
  }
  EXPECT_EQ(c.begin().error(), refused);
  EXPECT_TRUE(c.schema_names().empty());
  EXPECT_TRUE(c.connection_lost());
  c.close();
  EXPECT_EQ(server.join(), "");
}

// A server gone altogether (its socket closed, later writes answered with a reset): statements
// fail with an error, and closing the client neither hangs nor throws, though its
// GOODBYE cannot be delivered.
TEST(BoltClient, CloseAfterTheServerDroppedTheConnectionReturns) {
  ShellRuntime runtime;
  ScriptedServer server([](Peer& p) {
    p.accept_handshake();
    p.read_message();
    p.send(success());
    p.read_message();
    p.send(success());
    p.close();
  });
  ConnectOptions options;
  options.address = server.address();
  auto client = BoltClient::connect(runtime, options);
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(server.join(), "");
  BoltClient& c = *client.value();
  for (int i = 0; i < 2; ++i) {
    auto result = c.run("RETURN 1", {});
    ASSERT_FALSE(result.ok());
    // The end of the stream, the reset or the refused write, whichever the client meets first,
    // is a lost connection; later calls find no server to connect to again.
    const std::string& e = result.error();
    EXPECT_EQ(e.rfind("connection lost", 0), 0u) << e;
  }
  EXPECT_TRUE(c.connection_lost());
  c.close();
}

// The log-in of a scripted peer, whose HELLO names `bound_seconds` as the answer bound.
void log_in(Peer& p, std::optional<std::int64_t> bound_seconds = std::nullopt) {
  p.accept_handshake();
  p.read_message();
  PackStreamMap hello;
  if (bound_seconds) {
    hello.emplace_back("hints",
                       PS::map({{"connection.recv_timeout_seconds", PS::integer(*bound_seconds)}}));
  }
  p.send(success(std::move(hello)));
  p.read_message();
  p.send(success());
}

std::unique_ptr<BoltClient> connected(ShellRuntime& runtime, const ScriptedServer& server) {
  ConnectOptions options;
  options.address = server.address();
  auto client = BoltClient::connect(runtime, options);
  EXPECT_TRUE(client.ok()) << client.error();
  return client.ok() ? std::move(client.value()) : nullptr;
}

std::string tag_of(const PS& message) {
  return message.is(server::packstream::PackStreamKind::Structure)
             ? std::to_string(message.as_structure().tag)
             : "not a structure";
}

// A record beyond 16 MiB in the middle of a result: the statement fails with the size, the rest
// of the result and the RESET's answer are read, and the next statement runs on the same
// connection.
TEST(BoltClient, AnAnswerTooLargeFailsItsStatementAndTheSessionGoesOn) {
  ShellRuntime runtime;
  std::vector<std::string> tags;
  std::size_t refused_size = 0;
  ScriptedServer server([&](Peer& p) {
    log_in(p);
    tags.push_back(tag_of(p.read_message()));  // RUN
    p.send(success({{"fields", PS::list({PS::string("l")})}}));
    tags.push_back(tag_of(p.read_message()));  // PULL
    p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(1)})}));
    const Bytes big = chunked(
        PS::structure(sb::kRecordTag, {PS::list({PS::string(std::string(17 << 20, 'x'))})}));
    refused_size =
        encode(PS::structure(sb::kRecordTag, {PS::list({PS::string(std::string(17 << 20, 'x'))})}))
            .size();
    p.write(big);
    p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(2)})}));
    p.send(success({{"type", PS::string("r")}}));
    tags.push_back(tag_of(p.read_message()));  // RESET
    p.send(success());
    tags.push_back(tag_of(p.read_message()));  // RUN
    p.send(success({{"fields", PS::list({PS::string("x")})}}));
    tags.push_back(tag_of(p.read_message()));  // PULL
    p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(1)})}));
    p.send(success());
    p.read_message();  // GOODBYE
    p.wait_for_close();
  });
  auto client = connected(runtime, server);
  ASSERT_TRUE(client);
  auto big = client->run("RETURN range(1, 3500000) AS l", {});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(),
            "answer too large (" + std::to_string(refused_size) + " bytes, at most 16 MiB)");
  EXPECT_FALSE(client->connection_lost());
  auto next = client->run("RETURN 1 AS x", {});
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_EQ(next.value().rows.size(), 1u);
  EXPECT_EQ(next.value().rows[0][0].as_int(), 1);
  client->close();
  EXPECT_EQ(server.join(), "");
  EXPECT_EQ(tags, (std::vector<std::string>{"16", "63", "15", "16", "63"}));
}

// A server that stays silent past the bound its HELLO named: the statement fails with a clear
// error instead of waiting for ever, and the connection is given up.
TEST(BoltClient, ASilentServerIsGivenUpAtItsBound) {
  ShellRuntime runtime;
  ScriptedServer server([](Peer& p) {
    log_in(p, 1);
    p.read_message();  // RUN, never answered
    p.wait_for_close();
  });
  auto client = connected(runtime, server);
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto result = client->run("RETURN 1", {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no answer from the server within 1 s");
  EXPECT_TRUE(client->connection_lost());
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(30));
  client->close();
  EXPECT_EQ(server.join(), "");
}

// A server that works on a statement for longer than the bound but keeps the connection alive
// with empty chunks meanwhile is waited for.
TEST(BoltClient, KeepAlivesHoldTheBoundOff) {
  ShellRuntime runtime;
  ScriptedServer server([](Peer& p) {
    log_in(p, 1);
    p.read_message();  // RUN
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      p.write({0x00, 0x00});
    }
    p.send(success({{"fields", PS::list({PS::string("x")})}}));
    p.read_message();  // PULL
    p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(3)})}));
    p.send(success());
    p.read_message();  // GOODBYE
    p.wait_for_close();
  });
  auto client = connected(runtime, server);
  ASSERT_TRUE(client);
  auto result = client->run("CALL apoc.util.sleep(2400) RETURN 3 AS x", {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().rows.at(0).at(0).as_int(), 3);
  client->close();
  EXPECT_EQ(server.join(), "");
}

// cancel() while the statement runs: RESET goes out at once; a server that answers it gives
// "cancelled" on a connection that still serves, one that does not is given up after the wait.
TEST(BoltClient, CancelSendsResetAndTheNextStatementRuns) {
  ShellRuntime runtime;
  {
    std::vector<std::string> tags;
    ScriptedServer server([&](Peer& p) {
      log_in(p);
      tags.push_back(tag_of(p.read_message()));  // RUN, answered only after the RESET
      tags.push_back(tag_of(p.read_message()));  // RESET
      p.send(failure("Neo.TransientError.Transaction.Terminated", "stopped"));
      p.send(success());
      tags.push_back(tag_of(p.read_message()));  // RUN
      p.send(success({{"fields", PS::list({PS::string("x")})}}));
      tags.push_back(tag_of(p.read_message()));  // PULL
      p.send(PS::structure(sb::kRecordTag, {PS::list({PS::integer(7)})}));
      p.send(success());
      p.read_message();  // GOODBYE
      p.wait_for_close();
    });
    auto client = connected(runtime, server);
    ASSERT_TRUE(client);
    std::thread interrupt([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      client->cancel();
    });
    auto cancelled = client->run("CALL apoc.util.sleep(20000)", {});
    interrupt.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "cancelled");
    EXPECT_FALSE(client->connection_lost());
    auto next = client->run("RETURN 7 AS x", {});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value().rows.at(0).at(0).as_int(), 7);
    client->close();
    EXPECT_EQ(server.join(), "");
    EXPECT_EQ(tags, (std::vector<std::string>{"16", "15", "16", "63"}));
  }
  {
    ScriptedServer server([&](Peer& p) {
      log_in(p);
      p.read_message();  // RUN
      p.read_message();  // RESET, never answered
      p.wait_for_close();
    });
    auto client = connected(runtime, server);
    ASSERT_TRUE(client);
    std::thread interrupt([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      client->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto cancelled = client->run("CALL apoc.util.sleep(20000)", {});
    const auto took = std::chrono::steady_clock::now() - start;
    interrupt.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "cancelled");
    EXPECT_LT(took, std::chrono::seconds(10));
    // The scripted server takes no second connection.
    EXPECT_TRUE(client->connection_lost());
    client->close();
    EXPECT_EQ(server.join(), "");
  }
}

}  // namespace
}  // namespace lumivale::cli::bolt
