// The connection's byte stream: one transport (plain TCP, or TLS over TCP) behind one interface,
// with a read buffer and a write buffer of 8 KiB each between it and the message layer, and a
// time bound on every wait for the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// clang-format off
#include "server/asio.h"
#include <boost/asio/ssl.hpp>
#include <boost/asio/redirect_error.hpp>
// clang-format on

namespace lumivale::cli::bolt {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

// Errors are thrown as boost::system::system_error.
class Transport {
 public:
  virtual ~Transport() = default;
  // Some bytes, or 0 at the end of the stream (over TLS a peer that drops the connection without
  // a close notification also counts as the end).
  virtual Task<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  virtual Task<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Closes the connection at once; never fails.
  virtual void close() = 0;
};

std::unique_ptr<Transport> tcp_transport(asio::ip::tcp::socket socket);
// `stream` has completed its handshake.
std::unique_ptr<Transport> tls_transport(
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream,
    std::shared_ptr<asio::ssl::context> context);

class BoltStream {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  using Clock = std::chrono::steady_clock;

  explicit BoltStream(std::unique_ptr<Transport> transport);
  // Destroy it on the executor its operations ran on: a bound that fired just before then finds
  // the stream gone instead of touching it.
  ~BoltStream();
  BoltStream(const BoltStream&) = delete;
  BoltStream& operator=(const BoltStream&) = delete;

  // How long one read or write of the transport may wait for the server before the connection is
  // closed (none: without limit). A server that works on a request for long sends empty chunks
  // meanwhile, which count as progress.
  void set_idle_bound(std::optional<std::chrono::milliseconds> bound) { idle_bound_ = bound; }
  std::optional<std::chrono::milliseconds> idle_bound() const { return idle_bound_; }
  // An instant by which every wait ends, whatever arrives (none: only the idle bound counts).
  // Taking effect at once also for a read under way; must be called on the stream's executor.
  void set_deadline(std::optional<Clock::time_point> at);
  // True once a bound ended a wait: the transport is closed, and every later call fails.
  bool expired() const { return expired_; }

  // Fills `into` completely; false when the stream ended first (what arrived is in `into`).
  Task<bool> read_exact(std::span<std::uint8_t> into);
  // Fills `into` from the read buffer alone when it holds enough bytes, without suspending;
  // false (nothing taken) otherwise. Most small answers are served this way.
  bool take_buffered(std::span<std::uint8_t> into) {
    if (read_end_ - read_pos_ < into.size()) return false;
    if (!into.empty()) std::memcpy(into.data(), read_buffer_.data() + read_pos_, into.size());
    read_pos_ += into.size();
    return true;
  }
  // The bytes read ahead and not yet taken; consume(n) takes the first n of them.
  std::span<const std::uint8_t> buffered() const {
    return std::span(read_buffer_).subspan(read_pos_, read_end_ - read_pos_);
  }
  void consume(std::size_t n) { read_pos_ += n; }
  // Buffers the bytes; what does not fit goes to the transport now. Once a write to the
  // transport failed, every later write and flush fails with that error at once.
  Task<void> write(std::span<const std::uint8_t> bytes);
  // Everything buffered reaches the transport.
  Task<void> flush();
  void close();

 private:
  Task<void> send(std::span<const std::uint8_t> bytes);
  Task<std::size_t> read_some(std::span<std::uint8_t> into);
  bool bounded() const;
  // When the operation under way is due: its start plus the idle bound, or the deadline.
  Clock::time_point due() const;
  // Around each transport operation; the timer is made first (on the operation's executor).
  void begin_op();
  void end_op();
  void arm_at(Clock::time_point at);
  void on_timer();
  // Throws when a bound ended the connection.
  void check_expired() const;

  std::unique_ptr<Transport> transport_;
  std::optional<std::chrono::milliseconds> idle_bound_;
  std::optional<Clock::time_point> deadline_;
  // Made on the executor of the first bounded operation; its handler runs there too. Armed
  // lazily: an operation only notes its start, and the timer, when it fires, sets itself again
  // for the operation under way unless that is due (no timer call per read).
  std::unique_ptr<asio::steady_timer> timer_;
  // What the timer's handler reaches the stream through; cleared when the stream goes.
  struct Owner {
    BoltStream* stream;
  };
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>(Owner{this});
  // Counts the arms, so that a handler of an earlier one that was already on its way does nothing.
  std::uint64_t arms_ = 0;
  bool armed_ = false;
  bool expired_ = false;
  int in_flight_ = 0;
  Clock::time_point op_start_{};
  std::vector<std::uint8_t> read_buffer_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;
  bool ended_ = false;  // the transport reported the end of the stream
  std::vector<std::uint8_t> write_buffer_;
  boost::system::error_code write_error_;  // the transport's first write failure
};

}  // namespace lumivale::cli::bolt
