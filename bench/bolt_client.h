// BenchBolt: the benchmark's own minimal Bolt client. One TCP connection, the version handshake,
// the log-on, and RUN + PULL pipelined; answers are read by chunk header and tag only, so the
// measured latency holds no client-side decoding. Every operation is a coroutine on the program's
// I/O context; a connection belongs to one task at a time and is never shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/catalogue.h"
#include "server/asio.h"

namespace lumivale::bench {

class BenchBoltError {
 public:
  enum class Kind : std::uint8_t { Io, Protocol, ServerFailure };

  // `os_code` is the operating system's error number, 0 for the client's own I/O texts.
  static BenchBoltError io(std::string text, int os_code = 0) {
    return {Kind::Io, std::move(text), os_code};
  }
  static BenchBoltError protocol(std::string text) { return {Kind::Protocol, std::move(text), 0}; }
  static BenchBoltError server_failure(std::string text) {
    return {Kind::ServerFailure, std::move(text), 0};
  }

  Kind kind() const { return kind_; }
  // The payload: the I/O error's own text, or the protocol or failure text.
  const std::string& message() const { return message_; }
  // "IO: ", "Protocol: " or "Server: " and the payload.
  std::string display() const;
  // Io(Os { code: 111, message: "Connection refused" }), Protocol("..."), ServerFailure("...").
  std::string debug() const;

 private:
  BenchBoltError(Kind kind, std::string message, int os_code)
      : kind_(kind), message_(std::move(message)), os_code_(os_code) {}
  Kind kind_;
  std::string message_;
  int os_code_;
};

// The text of a FAILURE answer, gathered without decoding it: the strings of its body joined with
// " | ", or "FAILURE (raw N bytes: [B1, 7F, A0])" when it holds none.
std::string report_raw_failure(std::span<const std::uint8_t> body);

inline constexpr std::uint8_t kTagSuccess = 0x70;
inline constexpr std::uint8_t kTagRecord = 0x71;
inline constexpr std::uint8_t kTagIgnored = 0x7E;
inline constexpr std::uint8_t kTagFailure = 0x7F;
// Answers above this size are refused before their chunks are read.
inline constexpr std::size_t kMaxAnswerSize = 16 * 1024 * 1024;

class BenchBolt {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  template <class T>
  using Task = boost::asio::awaitable<T>;
  using Outcome = std::optional<BenchBoltError>;  // none: success

  struct Connected {
    std::unique_ptr<BenchBolt> bolt;  // set on success
    std::optional<BenchBoltError> error;
  };

  // Opens, negotiates and logs on. The user and password are sent as given, also when empty.
  static Task<Connected> connect(std::string host, std::uint16_t port, std::string user,
                                 std::string password);
  // Over a socket that is already connected (tests).
  static Task<Connected> handshake(Socket socket, std::string user, std::string password);

  // Runs the query to its end: RUN and PULL both sent before the first answer is read.
  Task<Outcome> execute(std::string_view query, const QueryParams& params);
  // Sends RESET and reads until its SUCCESS, dropping whatever was still pending.
  Task<Outcome> reset();

  // The lower-level steps.
  void encode_run(std::string_view query, const QueryParams& params);
  void encode_pull_all();
  // Frames the message into the writer; true when the writer is full and must be flushed.
  bool frame_message();
  Task<Outcome> write_message();
  Task<Outcome> flush();
  // The tag of the next message into `tag`; its body stays in read_buffer().
  Task<Outcome> read_message(std::uint8_t& tag);
  Task<Outcome> expect_success();
  // The answers to a pipelined RUN and PULL: SUCCESS, any number of RECORDs, SUCCESS.
  Task<Outcome> read_run_and_pull_answers();

  std::uint8_t version_major() const { return major_; }
  std::uint8_t version_minor() const { return minor_; }
  const std::vector<std::uint8_t>& write_buffer() const { return write_buf_; }
  const std::vector<std::uint8_t>& read_buffer() const { return read_buf_; }
  // What the writer holds until the next flush (benchmarks empty it to measure framing alone).
  std::vector<std::uint8_t>& pending_output() { return out_; }

  explicit BenchBolt(Socket socket);

 private:
  Task<Outcome> read_exact(std::uint8_t* into, std::size_t size);
  // A message that already lies whole in the reader's buffer, taken without suspending: false
  // (nothing taken) when it is not all there yet. `error` is set for a malformed one.
  bool take_buffered_message(std::uint8_t& tag, Outcome& error);
  Outcome check_message(std::uint8_t& tag) const;
  Task<Outcome> log_on(const std::string& user, const std::string& password);

  Socket socket_;
  // The buffered writer: bytes leave on flush, or once 8 KiB have gathered.
  std::vector<std::uint8_t> out_;
  // The buffered reader: in_[in_pos_, in_end_) is read but not yet used.
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  std::vector<std::uint8_t> write_buf_;
  std::vector<std::uint8_t> read_buf_;
  std::uint8_t major_ = 0;
  std::uint8_t minor_ = 0;
  // The first I/O error: the connection is lost, and every later operation fails with it at once
  // instead of touching the socket again.
  std::optional<BenchBoltError> lost_;
};

}  // namespace lumivale::bench
