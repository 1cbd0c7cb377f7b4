#include "bench/bolt_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/bolt/framing.h"
#include "server/packstream/encode.h"

namespace lumivale::bench {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kIoBufferSize = 8192;
constexpr std::size_t kMessageBufferSize = 4096;
constexpr std::string_view kUserAgent = "lumivale-bench/0.1";
constexpr std::uint8_t kTagHello = 0x01;
constexpr std::uint8_t kTagLogon = 0x6A;
constexpr std::uint8_t kTagRun = 0x10;
constexpr std::uint8_t kTagPull = 0x3F;
constexpr std::uint8_t kTagReset = 0x0F;

std::string hex_byte(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  // Error texts are ASCII nearly always: eight bytes at a time while no high bit is set.
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

BenchBoltError io_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return BenchBoltError::io("unexpected end of file");
  const bool os = ec.category() == boost::system::system_category();
  return BenchBoltError::io(ec.message(), os ? ec.value() : 0);
}

}  // namespace

std::string BenchBoltError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "IO: " + message_;
    case Kind::Protocol:
      return "Protocol: " + message_;
    case Kind::ServerFailure:
      return "Server: " + message_;
  }
  return message_;
}

std::string BenchBoltError::debug() const {
  std::string out;
  switch (kind_) {
    case Kind::Io:
      out = "Io(";
      if (os_code_ != 0) {
        out += "Os { code: " + std::to_string(os_code_) + ", message: ";
        append_debug_quoted(out, message_);
        out += " }";
      } else {
        out += "Custom { message: ";
        append_debug_quoted(out, message_);
        out += " }";
      }
      break;
    case Kind::Protocol:
      out = "Protocol(";
      append_debug_quoted(out, message_);
      break;
    case Kind::ServerFailure:
      out = "ServerFailure(";
      append_debug_quoted(out, message_);
      break;
  }
  out += ')';
  return out;
}

std::string report_raw_failure(std::span<const std::uint8_t> body) {
  std::string text;
  text.reserve(body.size() + 16);
  bool any = false;
  std::size_t p = 2;
  const std::size_t n = body.size();
  while (p < n) {
    const std::uint8_t b = body[p];
    std::size_t start;
    std::size_t length;
    if (b >= 0x80 && b <= 0x8F) {
      start = p + 1;
      length = b - 0x80u;
    } else if (b == 0xD0 && p + 1 < n) {
      start = p + 2;
      length = body[p + 1];
    } else if (b == 0xD1 && p + 2 < n) {
      start = p + 3;
      length = (std::size_t{body[p + 1]} << 8) | body[p + 2];
    } else {
      ++p;
      continue;
    }
    if (start > n || length > n - start) break;
    const std::span<const std::uint8_t> s = body.subspan(start, length);
    if (valid_utf8(s)) {
      if (any) text += " | ";
      text.append(reinterpret_cast<const char*>(s.data()), s.size());
      any = true;
    }
    p = start + length;
  }
  if (any) return text;
  text = "FAILURE (raw " + std::to_string(n) + " bytes: [";
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 64); ++i) {
    if (i > 0) text += ", ";
    text += hex_byte(body[i]);
  }
  text += "])";
  return text;
}

BenchBolt::BenchBolt(Socket socket) : socket_(std::move(socket)), in_(kIoBufferSize, 0) {
  out_.reserve(kIoBufferSize);
  write_buf_.reserve(kMessageBufferSize);
  read_buf_.reserve(kMessageBufferSize);
}

BenchBolt::Task<BenchBolt::Connected> BenchBolt::connect(std::string host, std::uint16_t port,
                                                         std::string user,
                                                         std::string password) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(
      host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Connected{nullptr, io_error(ec)};
  tcp::socket socket(executor);
  boost::system::error_code last = asio::error::host_not_found;
  bool open = false;
  for (const auto& entry : endpoints) {
    boost::system::error_code close_ec;
    socket.close(close_ec);
    co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      open = true;
      break;
    }
    last = ec;
  }
  if (!open) co_return Connected{nullptr, io_error(last)};
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return Connected{nullptr, io_error(ec)};
  co_return co_await handshake(std::move(socket), std::move(user), std::move(password));
}

BenchBolt::Task<BenchBolt::Connected> BenchBolt::handshake(Socket socket, std::string user,
                                                           std::string password) {
  auto bolt = std::make_unique<BenchBolt>(std::move(socket));
  static constexpr std::uint8_t kProposal[20] = {0x60, 0x60, 0xB0, 0x17, 0x00, 0x00, 0x04,
                                                 0x05, 0x00, 0x00, 0x01, 0x04, 0, 0,
                                                 0,    0,    0,    0,    0,    0};
  bolt->out_.insert(bolt->out_.end(), std::begin(kProposal), std::end(kProposal));
  if (Outcome e = co_await bolt->flush()) co_return Connected{nullptr, std::move(e)};
  std::uint8_t answer[4];
  if (Outcome e = co_await bolt->read_exact(answer, 4)) co_return Connected{nullptr, std::move(e)};
  const std::uint8_t minor = answer[2];
  const std::uint8_t major = answer[3];
  if (major == 0) {
    co_return Connected{nullptr,
                        BenchBoltError::protocol("server rejected all Bolt version proposals")};
  }
  if (major != 4 && major != 5) {
    co_return Connected{nullptr, BenchBoltError::protocol("unexpected Bolt version " +
                                                          std::to_string(major) + "." +
                                                          std::to_string(minor))};
  }
  bolt->major_ = major;
  bolt->minor_ = minor;
  if (Outcome e = co_await bolt->log_on(user, password)) {
    co_return Connected{nullptr, std::move(e)};
  }
  co_return Connected{std::move(bolt), std::nullopt};
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::log_on(const std::string& user,
                                                      const std::string& password) {
  namespace ps = server::packstream;
  write_buf_.clear();
  if (major_ == 4) {
    ps::write_struct_header(write_buf_, 1, kTagHello);
    ps::write_map_header(write_buf_, 4);
    ps::write_string(write_buf_, "user_agent");
    ps::write_string(write_buf_, kUserAgent);
    ps::write_string(write_buf_, "scheme");
    ps::write_string(write_buf_, "basic");
    ps::write_string(write_buf_, "principal");
    ps::write_string(write_buf_, user);
    ps::write_string(write_buf_, "credentials");
    ps::write_string(write_buf_, password);
    if (Outcome e = co_await write_message()) co_return e;
    if (Outcome e = co_await flush()) co_return e;
    co_return co_await expect_success();
  }
  ps::write_struct_header(write_buf_, 1, kTagHello);
  ps::write_map_header(write_buf_, 2);
  ps::write_string(write_buf_, "user_agent");
  ps::write_string(write_buf_, kUserAgent);
  ps::write_string(write_buf_, "bolt_agent");
  ps::write_map_header(write_buf_, 1);
  ps::write_string(write_buf_, "product");
  ps::write_string(write_buf_, kUserAgent);
  if (Outcome e = co_await write_message()) co_return e;
  if (Outcome e = co_await flush()) co_return e;
  if (Outcome e = co_await expect_success()) co_return e;
  write_buf_.clear();
  ps::write_struct_header(write_buf_, 1, kTagLogon);
  ps::write_map_header(write_buf_, 3);
  ps::write_string(write_buf_, "scheme");
  ps::write_string(write_buf_, "basic");
  ps::write_string(write_buf_, "principal");
  ps::write_string(write_buf_, user);
  ps::write_string(write_buf_, "credentials");
  ps::write_string(write_buf_, password);
  if (Outcome e = co_await write_message()) co_return e;
  if (Outcome e = co_await flush()) co_return e;
  co_return co_await expect_success();
}

void BenchBolt::encode_run(std::string_view query, const QueryParams& params) {
  namespace ps = server::packstream;
  write_buf_.clear();
  ps::write_struct_header(write_buf_, 3, kTagRun);
  ps::write_string(write_buf_, query);
  ps::write_map_header(write_buf_, params.size());
  for (const auto& [name, value] : params) {
    ps::write_string(write_buf_, name);
    ps::write_int(write_buf_, value);
  }
  ps::write_map_header(write_buf_, 0);
}

void BenchBolt::encode_pull_all() {
  static constexpr std::uint8_t kPull[] = {0xB1, kTagPull, 0xA1, 0x81, 0x6E, 0xFF};
  write_buf_.resize(sizeof kPull);
  std::memcpy(write_buf_.data(), kPull, sizeof kPull);
}

bool BenchBolt::frame_message() {
  server::bolt::append_chunked(out_, write_buf_);
  return out_.size() >= kIoBufferSize;
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::write_message() {
  // A message larger than the writer's buffer leaves as it fills, as a buffered writer would.
  if (frame_message()) co_return co_await flush();
  co_return std::nullopt;
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::flush() {
  if (lost_) {
    out_.clear();
    co_return lost_;
  }
  if (out_.empty()) co_return std::nullopt;
  boost::system::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(out_),
                             asio::redirect_error(asio::use_awaitable, ec));
  out_.clear();
  if (ec) {
    lost_ = io_error(ec);
    co_return lost_;
  }
  co_return std::nullopt;
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::read_exact(std::uint8_t* into, std::size_t size) {
  if (lost_) co_return lost_;
  while (size > 0) {
    if (in_pos_ == in_end_) {
      boost::system::error_code ec;
      if (size >= in_.size()) {
        // Large chunk bodies go straight to their place.
        const std::size_t n = co_await socket_.async_read_some(
            asio::buffer(into, size), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          lost_ = io_error(ec);
          co_return lost_;
        }
        into += n;
        size -= n;
        continue;
      }
      const std::size_t n = co_await socket_.async_read_some(
          asio::buffer(in_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        lost_ = io_error(ec);
        co_return lost_;
      }
      in_pos_ = 0;
      in_end_ = n;
    }
    const std::size_t take = std::min(size, in_end_ - in_pos_);
    std::memcpy(into, in_.data() + in_pos_, take);
    in_pos_ += take;
    into += take;
    size -= take;
  }
  co_return std::nullopt;
}

BenchBolt::Outcome BenchBolt::check_message(std::uint8_t& tag) const {
  if (read_buf_.size() < 2) return BenchBoltError::protocol("empty response message");
  if ((read_buf_[0] & 0xF0) != 0xB0) {
    return BenchBoltError::protocol("expected structure marker, got 0x" + hex_byte(read_buf_[0]));
  }
  tag = read_buf_[1];
  return std::nullopt;
}

bool BenchBolt::take_buffered_message(std::uint8_t& tag, Outcome& error) {
  if (lost_) return false;
  read_buf_.clear();
  std::size_t p = in_pos_;
  while (true) {
    if (in_end_ - p < 2) return false;
    const std::size_t length = (std::size_t{in_[p]} << 8) | in_[p + 1];
    p += 2;
    if (length == 0 && read_buf_.empty()) {
      in_pos_ = p;  // the server's keep-alive between messages
      continue;
    }
    if (length == 0) break;
    if (in_end_ - p < length) return false;
    read_buf_.insert(read_buf_.end(), in_.data() + p, in_.data() + p + length);
    p += length;
  }
  in_pos_ = p;
  error = check_message(tag);
  return true;
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::read_message(std::uint8_t& tag) {
  Outcome error;
  if (take_buffered_message(tag, error)) co_return error;
  read_buf_.clear();
  while (true) {
    std::uint8_t header[2];
    if (Outcome e = co_await read_exact(header, 2)) co_return e;
    const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
    if (length == 0 && read_buf_.empty()) continue;  // the server's keep-alive
    if (length == 0) break;
    if (read_buf_.size() + length > kMaxAnswerSize) {
      co_return BenchBoltError::protocol("message exceeds maximum size of " +
                                         std::to_string(kMaxAnswerSize) + " bytes");
    }
    const std::size_t at = read_buf_.size();
    read_buf_.resize(at + length);
    if (Outcome e = co_await read_exact(read_buf_.data() + at, length)) co_return e;
  }
  co_return check_message(tag);
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::expect_success() {
  std::uint8_t tag = 0;
  if (Outcome e = co_await read_message(tag)) co_return e;
  if (tag == kTagSuccess) co_return std::nullopt;
  if (tag == kTagFailure) co_return BenchBoltError::server_failure(report_raw_failure(read_buf_));
  co_return BenchBoltError::protocol("expected SUCCESS, got tag 0x" + hex_byte(tag));
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::execute(std::string_view query,
                                                       const QueryParams& params) {
  encode_run(query, params);
  if (Outcome e = co_await write_message()) co_return e;
  if (Outcome e = co_await flush()) co_return e;
  encode_pull_all();
  if (Outcome e = co_await write_message()) co_return e;
  if (Outcome e = co_await flush()) co_return e;
  co_return co_await read_run_and_pull_answers();
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::read_run_and_pull_answers() {
  if (Outcome e = co_await expect_success()) co_return e;
  while (true) {
    std::uint8_t tag = 0;
    // Records that have arrived are taken without a suspension each.
    Outcome error;
    if (!take_buffered_message(tag, error)) error = co_await read_message(tag);
    if (error) co_return error;
    if (tag == kTagRecord) continue;
    if (tag == kTagSuccess) co_return std::nullopt;
    if (tag == kTagFailure) co_return BenchBoltError::server_failure("query failed during PULL");
    co_return BenchBoltError::protocol("unexpected tag during PULL: 0x" + hex_byte(tag));
  }
}

BenchBolt::Task<BenchBolt::Outcome> BenchBolt::reset() {
  write_buf_.clear();
  write_buf_.push_back(0xB0);
  write_buf_.push_back(kTagReset);
  if (Outcome e = co_await write_message()) co_return e;
  if (Outcome e = co_await flush()) co_return e;
  while (true) {
    std::uint8_t tag = 0;
    if (Outcome e = co_await read_message(tag)) co_return e;
    if (tag == kTagSuccess) co_return std::nullopt;
  }
}

}  // namespace lumivale::bench
