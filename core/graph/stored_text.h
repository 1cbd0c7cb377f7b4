// How a String property carries the query engine's temporal values: the value's text behind a
// marker naming its kind ("__cypher_date:2020-01-01"). A user's own text that begins like a
// marker is stored behind an escape marker, so no reader ever mistakes it for a temporal value.
// Every writer of user text goes through stored_user_text and every reader through
// read_stored_text; nothing else looks at the markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivale::core {

// What a stored String property holds.
enum class StoredTextKind : std::uint8_t {
  Text,  // a user's text
  Date,
  LocalTime,
  Time,
  LocalDateTime,
  DateTime,
  Duration,
};

struct StoredText {
  StoredTextKind kind;
  // For Text the user's text; otherwise the temporal value's text without its marker. Points
  // into the decoded string.
  std::string_view text;
};

// Decodes a stored String property. Never fails: text without a known marker is the user's text
// as it stands (files written before user text was escaped may hold such texts).
StoredText read_stored_text(std::string_view stored);

// True when the stored text is the user's text exactly as stored, so a reader may use it without
// decoding. Lets hot loops skip read_stored_text for the common case.
inline bool is_plain_stored_text(std::string_view stored) {
  return !stored.starts_with("__cypher_");
}

// The stored form of a user's text: the text itself, or the text behind the escape marker when it
// begins like a marker.
std::string stored_user_text(std::string text);

// The stored form of a temporal value of `kind` (not Text) whose text is `text`.
std::string stored_temporal_text(StoredTextKind kind, std::string_view text);

// True for the temporal kinds.
inline bool is_temporal(StoredTextKind kind) { return kind != StoredTextKind::Text; }

}  // namespace lumivale::core
