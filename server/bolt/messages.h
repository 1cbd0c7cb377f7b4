// Bolt messages: a client's decoded structure as a request, a server answer before encoding, and
// the debug form of requests that log lines show (credentials and passwords masked).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/packstream/value.h"

namespace lumivale::server::bolt {

using packstream::PackStreamValue;
using PackStreamMap = PackStreamValue::Map;

// One struct per client message; maps are kept exactly as received (order and duplicates).
struct Hello {
  PackStreamMap extra;
};
struct Logon {
  PackStreamMap auth;
};
struct Logoff {};
struct Run {
  std::string query;
  PackStreamMap parameters;
  PackStreamMap extra;
};
struct Pull {
  PackStreamMap extra;
};
struct Discard {
  PackStreamMap extra;
};
struct Begin {
  PackStreamMap extra;
};
struct Commit {};
struct Rollback {};
struct Reset {};
struct Goodbye {};
struct Route {
  PackStreamMap routing;
  std::vector<std::string> bookmarks;
  std::optional<std::string> db;
};
struct Telemetry {
  std::int64_t api = 0;
};

// Alternative order is the request numbering: never reorder.
using BoltRequest = std::variant<Hello, Logon, Logoff, Run, Pull, Discard, Begin, Commit, Rollback,
                                 Reset, Goodbye, Route, Telemetry>;

// Message signatures.
inline constexpr std::uint8_t kHelloTag = 0x01;
inline constexpr std::uint8_t kGoodbyeTag = 0x02;
inline constexpr std::uint8_t kResetTag = 0x0F;
inline constexpr std::uint8_t kRunTag = 0x10;
inline constexpr std::uint8_t kBeginTag = 0x11;
inline constexpr std::uint8_t kCommitTag = 0x12;
inline constexpr std::uint8_t kRollbackTag = 0x13;
inline constexpr std::uint8_t kDiscardTag = 0x2F;
inline constexpr std::uint8_t kPullTag = 0x3F;
inline constexpr std::uint8_t kTelemetryTag = 0x54;
inline constexpr std::uint8_t kRouteTag = 0x66;
inline constexpr std::uint8_t kLogonTag = 0x6A;
inline constexpr std::uint8_t kLogoffTag = 0x6B;
inline constexpr std::uint8_t kSuccessTag = 0x70;
inline constexpr std::uint8_t kRecordTag = 0x71;
inline constexpr std::uint8_t kIgnoredTag = 0x7E;
inline constexpr std::uint8_t kFailureTag = 0x7F;

// The request a client structure stands for; consumes the value. Throws ServerError (Protocol)
// for anything that is not a known, well-formed client message.
BoltRequest decode_client_message(PackStreamValue value);

// Field `index` read as a map (moved out): absent or Null gives an empty map; any other kind
// throws ServerError (Protocol) "expected map at field I, got <debug form>".
PackStreamMap map_field(std::span<PackStreamValue> fields, std::size_t index);

// The String elements, in order; every other element is skipped.
std::vector<std::string> string_items(std::span<const PackStreamValue> items);

// The request's debug form, as log lines show it: Run { query: "...", parameters: [...], extra:
// [...] }. The value under "credentials" is masked, parameters show their names only, and the
// query's passwords are masked by cypher::mask_secrets.
std::string debug_text(const BoltRequest& request);
// The variant name alone ("Run").
const char* request_name(const BoltRequest& request);

// A server message before encoding.
struct BoltResponse {
  enum class Kind : std::uint8_t { Success, Failure, Ignored, Record };
  Kind kind = Kind::Ignored;
  PackStreamMap metadata;        // Success, Failure
  PackStreamValue::List values;  // Record

  static BoltResponse success(PackStreamMap metadata) {
    return {Kind::Success, std::move(metadata), {}};
  }
  static BoltResponse failure(PackStreamMap metadata) {
    return {Kind::Failure, std::move(metadata), {}};
  }
  static BoltResponse ignored() { return {Kind::Ignored, {}, {}}; }
  static BoltResponse record(PackStreamValue::List values) {
    return {Kind::Record, {}, std::move(values)};
  }

  // The structure to encode: the signature as tag, the metadata map or the value list as the one
  // field (IGNORED has none).
  PackStreamValue to_structure() const&;
  PackStreamValue to_structure() &&;
  // Appends the encoded structure (unframed) to `out`: the bytes of to_structure(), written
  // without building or copying it.
  void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace lumivale::server::bolt
