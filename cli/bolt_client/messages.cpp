#include "cli/bolt_client/messages.h"

#include <cstdio>

#include "server/bolt/framing.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::cli::bolt {
namespace {

namespace sb = server::bolt;
using boost::system::system_error;

// The code a server sends for a syntax error: what a FAILURE without a code is taken for.
constexpr const char* kDefaultCode = "Neo.ClientError.Statement.SyntaxError";

PackStreamMap metadata_field(PackStreamValue::List& fields) {
  if (fields.empty() || fields[0].is_null()) return {};
  if (fields[0].is(server::packstream::PackStreamKind::Map)) return std::move(fields[0].as_map());
  throw ServerError::protocol("expected map at field 0, got " +
                              server::packstream::debug_text(fields[0]));
}

void append_map_debug(std::string& out, const PackStreamMap& map) {
  out += '[';
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(\"";
    out += map[i].first;
    out += "\", ";
    server::packstream::append_debug_text(out, map[i].second);
    out += ')';
  }
  out += ']';
}

}  // namespace

std::vector<std::uint8_t> frame_request(const ClientRequest& request) {
  server::packstream::ByteBuffer encoded;
  server::packstream::encode_value(request_structure(request), encoded);
  std::vector<std::uint8_t> framed;
  framed.reserve(sb::framed_size(encoded.size()));
  sb::append_chunked(framed, encoded);
  return framed;
}

Task<void> bolt_write_chunks(BoltStream& stream, const ClientRequest& request) {
  const std::vector<std::uint8_t> framed = frame_request(request);
  try {
    co_await stream.write(framed);
  } catch (const system_error& e) {
    throw BoltClientError::server(ServerError::io(e.code()));
  }
  try {
    co_await stream.flush();
  } catch (const system_error& e) {
    throw BoltClientError::io(e.code().message());
  }
}

namespace {

BoltResponse judge(std::span<const std::uint8_t> message) {
  PackStreamValue value;
  try {
    value = server::packstream::decode_value(message);
  } catch (const server::packstream::DecodeError& e) {
    throw BoltClientError::protocol(std::string("decode error: ") + e.what());
  }
  try {
    return parse_bolt_response(std::move(value));
  } catch (const ServerError& e) {
    throw BoltClientError::server(e);
  }
}

}  // namespace

std::optional<BoltResponse> bolt_take_buffered_message(BoltStream& stream) {
  const std::span<const std::uint8_t> b = stream.buffered();
  if (b.size() < 4) return std::nullopt;
  const std::size_t size = (std::size_t{b[0]} << 8) | b[1];
  if (size == 0 || b.size() < size + 4 || b[size + 2] != 0 || b[size + 3] != 0) {
    return std::nullopt;
  }
  // Judged straight from the buffer; the bytes count as taken even when they do not decode.
  stream.consume(size + 4);
  return judge(b.subspan(2, size));
}

Task<BoltResponse> bolt_read_message(BoltStream& stream) {
  std::vector<std::uint8_t> message;
  try {
    for (;;) {
      std::uint8_t header[2];
      if (!stream.take_buffered(header) && !co_await stream.read_exact(header)) {
        throw BoltClientError::server(ServerError::connection_closed());
      }
      std::size_t size = (std::size_t{header[0]} << 8) | header[1];
      // An empty chunk before any of a message's is the server's keep-alive.
      if (size == 0 && message.empty()) continue;
      if (size == 0) break;
      if (message.size() + size > sb::kMaxMessageSize) {
        // The rest of the message is read and dropped, so that the stream stands at the next
        // message and the connection goes on serving.
        std::size_t total = message.size() + size;
        std::vector<std::uint8_t>().swap(message);
        std::vector<std::uint8_t> scratch(sb::kMaxChunkSize);
        for (;;) {
          const std::span<std::uint8_t> chunk = std::span(scratch).first(size);
          if (!stream.take_buffered(chunk) && !co_await stream.read_exact(chunk)) {
            throw BoltClientError::server(ServerError::connection_closed());
          }
          if (!stream.take_buffered(header) && !co_await stream.read_exact(header)) {
            throw BoltClientError::server(ServerError::connection_closed());
          }
          size = (std::size_t{header[0]} << 8) | header[1];
          if (size == 0) break;
          total += size;
        }
        throw BoltClientError::shell(answer_too_large_text(total));
      }
      const std::size_t start = message.size();
      message.resize(start + size);
      const std::span<std::uint8_t> chunk = std::span(message).subspan(start);
      if (!stream.take_buffered(chunk) && !co_await stream.read_exact(chunk)) {
        throw BoltClientError::server(ServerError::connection_closed());
      }
    }
  } catch (const system_error& e) {
    throw BoltClientError::server(ServerError::io(e.code()));
  }
  co_return judge(message);
}

std::string answer_too_large_text(std::size_t bytes) {
  return "answer too large (" + std::to_string(bytes) + " bytes, at most 16 MiB)";
}

Task<PackStreamMap> bolt_expect_success(BoltStream& stream, std::string_view label) {
  BoltResponse response = co_await bolt_read_message(stream);
  switch (response.kind) {
    case BoltResponse::Kind::Success:
      co_return std::move(response.metadata);
    case BoltResponse::Kind::Failure: {
      auto [code, message] = failure_code_and_message(response.metadata);
      throw BoltClientError::failure(std::string(label) + " failed: " + code, std::move(message));
    }
    default:
      throw BoltClientError::protocol("expected SUCCESS after " + std::string(label) + ", got " +
                                      response_debug_text(response));
  }
}

std::pair<std::string, std::string> failure_code_and_message(const PackStreamMap& metadata) {
  std::pair<std::string, std::string> out{kDefaultCode, "unknown error"};
  for (const auto& [key, value] : metadata) {
    if (!value.is(server::packstream::PackStreamKind::String)) continue;
    if (key == "code") out.first = value.as_string();
    if (key == "message") out.second = value.as_string();
  }
  return out;
}

BoltResponse parse_bolt_response(PackStreamValue value) {
  if (!value.is(server::packstream::PackStreamKind::Structure)) {
    throw ServerError::protocol("expected structure for server message");
  }
  PackStreamValue::Structure& s = value.as_structure();
  switch (s.tag) {
    case sb::kSuccessTag:
      return BoltResponse::success(metadata_field(s.fields));
    case sb::kFailureTag:
      return BoltResponse::failure(metadata_field(s.fields));
    case sb::kIgnoredTag:
      return BoltResponse::ignored();
    case sb::kRecordTag: {
      if (s.fields.empty()) return BoltResponse::record({});
      if (s.fields[0].is(server::packstream::PackStreamKind::List)) {
        return BoltResponse::record(std::move(s.fields[0].as_list()));
      }
      PackStreamValue::List one;
      one.push_back(std::move(s.fields[0]));
      return BoltResponse::record(std::move(one));
    }
    default: {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", s.tag);
      throw ServerError::protocol(std::string("unknown server message tag: 0x") + hex);
    }
  }
}

std::string response_debug_text(const BoltResponse& response) {
  std::string out;
  switch (response.kind) {
    case BoltResponse::Kind::Ignored:
      return "Ignored";
    case BoltResponse::Kind::Success:
      out = "Success { metadata: ";
      append_map_debug(out, response.metadata);
      break;
    case BoltResponse::Kind::Failure:
      out = "Failure { metadata: ";
      append_map_debug(out, response.metadata);
      break;
    case BoltResponse::Kind::Record:
      out = "Record { fields: [";
      for (std::size_t i = 0; i < response.values.size(); ++i) {
        if (i > 0) out += ", ";
        server::packstream::append_debug_text(out, response.values[i]);
      }
      out += ']';
      break;
  }
  out += " }";
  return out;
}

}  // namespace lumivale::cli::bolt
