#include "cli/bolt_client/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumivale::cli::bolt {
namespace {

using asio::use_awaitable;
using boost::system::error_code;
using boost::system::system_error;

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  Task<std::size_t> read_some(std::span<std::uint8_t> into) override {
    error_code ec;
    auto n = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                              asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) throw system_error(ec);
    co_return n;
  }
  Task<void> write_all(std::span<const std::uint8_t> bytes) override {
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_awaitable);
  }
  void close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
};

class TlsTransport final : public Transport {
 public:
  TlsTransport(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream,
               std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(stream)) {}

  Task<std::size_t> read_some(std::span<std::uint8_t> into) override {
    error_code ec;
    auto n = co_await stream_->async_read_some(asio::buffer(into.data(), into.size()),
                                               asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return 0;
    if (ec) throw system_error(ec);
    co_return n;
  }
  Task<void> write_all(std::span<const std::uint8_t> bytes) override {
    co_await asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()), use_awaitable);
  }
  void close() override {
    error_code ignored;
    stream_->lowest_layer().close(ignored);
  }

 private:
  // The context outlives the stream made from it.
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
};

}  // namespace

std::unique_ptr<Transport> tcp_transport(asio::ip::tcp::socket socket) {
  return std::make_unique<TcpTransport>(std::move(socket));
}

std::unique_ptr<Transport> tls_transport(
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream,
    std::shared_ptr<asio::ssl::context> context) {
  return std::make_unique<TlsTransport>(std::move(stream), std::move(context));
}

BoltStream::BoltStream(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), read_buffer_(kBufferSize, 0) {
  write_buffer_.reserve(kBufferSize);
}

BoltStream::~BoltStream() { owner_->stream = nullptr; }

void BoltStream::check_expired() const {
  if (expired_) throw system_error(asio::error::timed_out);
}

bool BoltStream::bounded() const { return idle_bound_.has_value() || deadline_.has_value(); }

BoltStream::Clock::time_point BoltStream::due() const {
  Clock::time_point at = deadline_ ? *deadline_ : Clock::time_point::max();
  if (idle_bound_) at = std::min(at, op_start_ + *idle_bound_);
  return at;
}

void BoltStream::begin_op() {
  ++in_flight_;
  if (!bounded()) return;
  op_start_ = Clock::now();
  // The timer stays armed while operations follow each other: only the first one arms it, or
  // one due sooner than it is set for (a bound made shorter).
  const Clock::time_point at = due();
  if (!armed_ || at < timer_->expiry()) arm_at(at);
}

void BoltStream::end_op() { --in_flight_; }

void BoltStream::arm_at(Clock::time_point at) {
  armed_ = true;
  const std::uint64_t arm = ++arms_;
  timer_->expires_at(at);
  timer_->async_wait([owner = owner_, arm](const error_code& ec) {
    // A wait may end after the stream is gone: nothing of it is touched then.
    BoltStream* const self = owner->stream;
    if (ec || self == nullptr || arm != self->arms_) return;
    self->on_timer();
  });
}

void BoltStream::on_timer() {
  armed_ = false;
  if (in_flight_ == 0 || !bounded()) return;  // nothing waits: the next operation arms it
  const Clock::time_point at = due();
  if (Clock::now() < at) {
    arm_at(at);  // an operation made progress since the timer was set
    return;
  }
  expired_ = true;
  transport_->close();
}

void BoltStream::set_deadline(std::optional<Clock::time_point> at) {
  deadline_ = at;
  if (armed_ && at && *at < timer_->expiry()) arm_at(*at);
}

Task<std::size_t> BoltStream::read_some(std::span<std::uint8_t> into) {
  check_expired();
  if (!timer_ && bounded()) {
    timer_ = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
  }
  begin_op();
  std::size_t n = 0;
  try {
    n = co_await transport_->read_some(into);
  } catch (const system_error&) {
    end_op();
    check_expired();
    throw;
  }
  end_op();
  check_expired();
  co_return n;
}

Task<bool> BoltStream::read_exact(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    if (read_pos_ < read_end_) {
      const std::size_t n = std::min(read_end_ - read_pos_, into.size() - done);
      std::memcpy(into.data() + done, read_buffer_.data() + read_pos_, n);
      read_pos_ += n;
      done += n;
      continue;
    }
    const std::size_t wanted = into.size() - done;
    // Once the server has closed its side, no read is started again: on an edge-triggered
    // reactor a second read after the end of the stream waits for an event that never comes.
    if (ended_) co_return false;
    if (wanted >= kBufferSize) {
      // Large reads bypass the buffer: a chunk lands where the message is gathered.
      const std::size_t n = co_await read_some(into.subspan(done));
      if (n == 0) {
        ended_ = true;
        co_return false;
      }
      done += n;
      continue;
    }
    const std::size_t n = co_await read_some(read_buffer_);
    if (n == 0) {
      ended_ = true;
      co_return false;
    }
    read_pos_ = 0;
    read_end_ = n;
  }
  co_return true;
}

Task<void> BoltStream::send(std::span<const std::uint8_t> bytes) {
  // After one failed write the connection is gone, and no write is started again: on an
  // edge-triggered reactor a second one waits for a writable event that never comes.
  if (write_error_) throw system_error(write_error_);
  check_expired();
  if (!timer_ && bounded()) {
    timer_ = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
  }
  error_code failed;
  begin_op();
  try {
    co_await transport_->write_all(bytes);
  } catch (const system_error& e) {
    failed = e.code();
  }
  end_op();
  if (expired_) failed = asio::error::timed_out;
  if (failed) {
    write_error_ = failed;
    write_buffer_.clear();
    throw system_error(failed);
  }
}

Task<void> BoltStream::write(std::span<const std::uint8_t> bytes) {
  if (write_error_) throw system_error(write_error_);
  if (write_buffer_.size() + bytes.size() <= kBufferSize) {
    write_buffer_.insert(write_buffer_.end(), bytes.begin(), bytes.end());
    co_return;
  }
  co_await flush();
  if (bytes.size() >= kBufferSize) {
    co_await send(bytes);
  } else {
    write_buffer_.insert(write_buffer_.end(), bytes.begin(), bytes.end());
  }
}

Task<void> BoltStream::flush() {
  if (write_error_) throw system_error(write_error_);
  if (write_buffer_.empty()) co_return;
  co_await send(write_buffer_);
  write_buffer_.clear();
}

void BoltStream::close() { transport_->close(); }

}  // namespace lumivale::cli::bolt
