#include "core/graph/stored_text.h"

#include <array>

namespace lumivale::core {
namespace {

// Every marker begins with this; user text that does is escaped.
constexpr std::string_view kMarkerStart = "__cypher_";
// Marks a user's text that begins with kMarkerStart.
constexpr std::string_view kEscapedText = "__cypher_string:";

struct Marker {
  std::string_view prefix;
  StoredTextKind kind;
};
// Markers of the temporal kinds, in StoredTextKind order after Text.
constexpr std::array<Marker, 6> kTemporalMarkers = {{
    {"__cypher_date:", StoredTextKind::Date},
    {"__cypher_localtime:", StoredTextKind::LocalTime},
    {"__cypher_time:", StoredTextKind::Time},
    {"__cypher_localdatetime:", StoredTextKind::LocalDateTime},
    {"__cypher_datetime:", StoredTextKind::DateTime},
    {"__cypher_duration:", StoredTextKind::Duration},
}};

}  // namespace

StoredText read_stored_text(std::string_view stored) {
  if (is_plain_stored_text(stored)) return {StoredTextKind::Text, stored};
  if (stored.starts_with(kEscapedText)) {
    return {StoredTextKind::Text, stored.substr(kEscapedText.size())};
  }
  for (const Marker& m : kTemporalMarkers) {
    if (stored.starts_with(m.prefix)) return {m.kind, stored.substr(m.prefix.size())};
  }
  return {StoredTextKind::Text, stored};
}

std::string stored_user_text(std::string text) {
  if (!text.starts_with(kMarkerStart)) return text;
  std::string out;
  out.reserve(kEscapedText.size() + text.size());
  out += kEscapedText;
  out += text;
  return out;
}

std::string stored_temporal_text(StoredTextKind kind, std::string_view text) {
  if (!is_temporal(kind)) return stored_user_text(std::string(text));
  const std::string_view prefix = kTemporalMarkers[static_cast<std::size_t>(kind) - 1].prefix;
  std::string out;
  out.reserve(prefix.size() + text.size());
  out += prefix;
  out += text;
  return out;
}

}  // namespace lumivale::core
