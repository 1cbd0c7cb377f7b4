// Bookmarks: the text "FB:<physical>:<logical>" that a commit hands out (core::bookmark_text), and
// the one parser of it, shared by Bolt's RUN and BEGIN and the gRPC calls. A request may carry
// bookmarks to read its own writes: a bookmark ahead of the database fails the request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivale::server::registry {

struct BookmarkPosition {
  std::uint64_t physical = 0;  // commit milliseconds
  std::uint32_t logical = 0;   // counter within the millisecond (may exceed 16 bits)
  friend bool operator==(const BookmarkPosition&, const BookmarkPosition&) = default;
};

// The position a bookmark names, or none when it is not "FB:" (exact case) followed by two
// decimal numbers split at the first ":", each optionally led by one "+", the first fitting 64
// bits and the second 32 bits.
std::optional<BookmarkPosition> parse_bookmark(std::string_view text);

// Whether `bookmark` names a commit later than the packed timestamp `last_commit`.
bool bookmark_ahead(const BookmarkPosition& bookmark, std::uint64_t last_commit);

// The refusal for the first well-formed bookmark ahead of `last_commit`, as "bookmark <text> not
// yet visible (current: FB:<physical>:<logical>)"; none when all are visible. Malformed bookmarks
// are ignored. A last_commit of 0 (no commit since the database was opened, so its position is
// unknown) skips the check.
std::optional<std::string> first_unseen_bookmark(std::span<const std::string> bookmarks,
                                                 std::uint64_t last_commit);

}  // namespace lumivale::server::registry
