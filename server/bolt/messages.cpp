// Client structures into requests, answers into structures, and the masked debug form of
// requests.
#include "server/bolt/messages.h"

#include <cctype>

#include "cypher/debug_text.h"
#include "cypher/lexer/secret_mask.h"
#include "server/bolt/server_error.h"
#include "server/packstream/encode.h"

namespace lumivale::server::bolt {
namespace {

using packstream::PackStreamKind;

constexpr std::string_view kMask = "******";

std::string hex_byte(std::uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[b >> 4], kHex[b & 0x0F]};
}

PackStreamValue::List& fields_of(PackStreamValue& value) { return value.as_structure().fields; }

// Which values a debug line hides: none, the "credentials" entry, or every value (statement
// parameters, which may hold passwords; their names stay).
enum class Hide { Nothing, Credentials, Values };

void append_map(std::string& out, const PackStreamMap& map, Hide hide) {
  out += '[';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += '(';
    cypher::append_debug_string(out, key);
    out += ", ";
    if (hide == Hide::Values || (hide == Hide::Credentials && key == "credentials")) {
      out += kMask;
    } else {
      packstream::append_debug_text(out, value);
    }
    out += ')';
  }
  out += ']';
}

struct DebugWriter {
  std::string& out;

  void operator()(const Hello& r) {
    out += "Hello { extra: ";
    append_map(out, r.extra, Hide::Credentials);
    out += " }";
  }
  void operator()(const Logon& r) {
    out += "Logon { auth: ";
    append_map(out, r.auth, Hide::Credentials);
    out += " }";
  }
  void operator()(const Logoff&) { out += "Logoff"; }
  void operator()(const Run& r) {
    out += "Run { query: ";
    cypher::append_debug_string(out, cypher::mask_secrets(r.query));
    out += ", parameters: ";
    append_map(out, r.parameters, Hide::Values);
    out += ", extra: ";
    append_map(out, r.extra, Hide::Nothing);
    out += " }";
  }
  void operator()(const Pull& r) {
    out += "Pull { extra: ";
    append_map(out, r.extra, Hide::Nothing);
    out += " }";
  }
  void operator()(const Discard& r) {
    out += "Discard { extra: ";
    append_map(out, r.extra, Hide::Nothing);
    out += " }";
  }
  void operator()(const Begin& r) {
    out += "Begin { extra: ";
    append_map(out, r.extra, Hide::Nothing);
    out += " }";
  }
  void operator()(const Commit&) { out += "Commit"; }
  void operator()(const Rollback&) { out += "Rollback"; }
  void operator()(const Reset&) { out += "Reset"; }
  void operator()(const Goodbye&) { out += "Goodbye"; }
  void operator()(const Route& r) {
    out += "Route { routing: ";
    append_map(out, r.routing, Hide::Nothing);
    out += ", bookmarks: [";
    for (std::size_t i = 0; i < r.bookmarks.size(); ++i) {
      if (i > 0) out += ", ";
      cypher::append_debug_string(out, r.bookmarks[i]);
    }
    out += "], db: ";
    if (r.db) {
      out += "Some(";
      cypher::append_debug_string(out, *r.db);
      out += ')';
    } else {
      out += "None";
    }
    out += " }";
  }
  void operator()(const Telemetry& r) {
    out += "Telemetry { api: ";
    out += std::to_string(r.api);
    out += " }";
  }
};

}  // namespace

PackStreamMap map_field(std::span<PackStreamValue> fields, std::size_t index) {
  if (index >= fields.size() || fields[index].is_null()) return {};
  PackStreamValue& field = fields[index];
  if (!field.is(PackStreamKind::Map)) {
    throw ServerError::protocol("expected map at field " + std::to_string(index) + ", got " +
                                packstream::debug_text(field));
  }
  return std::move(field.as_map());
}

std::vector<std::string> string_items(std::span<const PackStreamValue> items) {
  std::vector<std::string> texts;
  for (const PackStreamValue& item : items) {
    if (item.is(PackStreamKind::String)) texts.push_back(item.as_string());
  }
  return texts;
}

BoltRequest decode_client_message(PackStreamValue value) {
  if (!value.is(PackStreamKind::Structure)) {
    throw ServerError::protocol("expected structure for client message");
  }
  const std::uint8_t tag = value.as_structure().tag;
  PackStreamValue::List& fields = fields_of(value);
  switch (tag) {
    case kHelloTag:
      return Hello{map_field(fields, 0)};
    case kLogonTag:
      return Logon{map_field(fields, 0)};
    case kLogoffTag:
      return Logoff{};
    case kRunTag: {
      if (fields.empty()) throw ServerError::protocol("missing field");
      if (!fields[0].is(PackStreamKind::String)) {
        throw ServerError::protocol("expected string at field 0, got " +
                                    packstream::debug_text(fields[0]));
      }
      Run run;
      run.query = std::move(fields[0].as_string());
      run.parameters = map_field(fields, 1);
      run.extra = map_field(fields, 2);
      return run;
    }
    case kPullTag:
      return Pull{map_field(fields, 0)};
    case kDiscardTag:
      return Discard{map_field(fields, 0)};
    case kBeginTag:
      return Begin{map_field(fields, 0)};
    case kCommitTag:
      return Commit{};
    case kRollbackTag:
      return Rollback{};
    case kResetTag:
      return Reset{};
    case kGoodbyeTag:
      return Goodbye{};
    case kRouteTag: {
      Route route;
      route.routing = map_field(fields, 0);
      if (fields.size() > 1 && fields[1].is(PackStreamKind::List)) {
        route.bookmarks = string_items(fields[1].as_list());
      }
      if (fields.size() > 2 && fields[2].is(PackStreamKind::String)) {
        route.db = std::move(fields[2].as_string());
      }
      return route;
    }
    case kTelemetryTag: {
      Telemetry telemetry;
      if (!fields.empty() && fields[0].is(PackStreamKind::Integer))
        telemetry.api = fields[0].as_int();
      return telemetry;
    }
    default:
      throw ServerError::protocol("unknown message tag: 0x" + hex_byte(tag));
  }
}

std::string debug_text(const BoltRequest& request) {
  std::string out;
  std::visit(DebugWriter{out}, request);
  return out;
}

const char* request_name(const BoltRequest& request) {
  static constexpr const char* kNames[] = {"Hello",   "Logon", "Logoff",   "Run",      "Pull",
                                           "Discard", "Begin", "Commit",   "Rollback", "Reset",
                                           "Goodbye", "Route", "Telemetry"};
  return kNames[request.index()];
}

namespace {

std::uint8_t response_tag(BoltResponse::Kind kind) {
  switch (kind) {
    case BoltResponse::Kind::Success:
      return kSuccessTag;
    case BoltResponse::Kind::Failure:
      return kFailureTag;
    case BoltResponse::Kind::Ignored:
      return kIgnoredTag;
    case BoltResponse::Kind::Record:
      return kRecordTag;
  }
  return kIgnoredTag;
}

}  // namespace

PackStreamValue BoltResponse::to_structure() const& { return BoltResponse(*this).to_structure(); }

PackStreamValue BoltResponse::to_structure() && {
  PackStreamValue::List fields;
  switch (kind) {
    case Kind::Success:
    case Kind::Failure:
      fields.push_back(PackStreamValue::map(std::move(metadata)));
      break;
    case Kind::Record:
      fields.push_back(PackStreamValue::list(std::move(values)));
      break;
    case Kind::Ignored:
      break;
  }
  return PackStreamValue::structure(response_tag(kind), std::move(fields));
}

void BoltResponse::encode(std::vector<std::uint8_t>& out) const {
  switch (kind) {
    case Kind::Success:
    case Kind::Failure:
      packstream::write_struct_header(out, 1, response_tag(kind));
      packstream::write_map_header(out, metadata.size());
      for (const auto& [key, value] : metadata) {
        packstream::write_string(out, key);
        packstream::encode_value(value, out);
      }
      return;
    case Kind::Record:
      packstream::write_struct_header(out, 1, response_tag(kind));
      packstream::write_list_header(out, values.size());
      for (const PackStreamValue& value : values) packstream::encode_value(value, out);
      return;
    case Kind::Ignored:
      packstream::write_struct_header(out, 0, response_tag(kind));
      return;
  }
}

}  // namespace lumivale::server::bolt
