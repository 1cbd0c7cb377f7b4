#include "server/registry/bookmarks.h"

#include <charconv>
#include <limits>

#include "core/tx/hybrid_clock.h"

namespace lumivale::server::registry {
namespace {

template <class T>
std::optional<T> parse_part(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BookmarkPosition> parse_bookmark(std::string_view text) {
  if (!text.starts_with("FB:")) return std::nullopt;
  const std::string_view rest = text.substr(3);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto physical = parse_part<std::uint64_t>(rest.substr(0, colon));
  const auto logical = parse_part<std::uint32_t>(rest.substr(colon + 1));
  if (!physical || !logical) return std::nullopt;
  return BookmarkPosition{*physical, *logical};
}

bool bookmark_ahead(const BookmarkPosition& bookmark, std::uint64_t last_commit) {
  const core::HybridTimestamp current = core::HybridTimestamp::unpack(last_commit);
  return bookmark.physical > current.physical ||
         (bookmark.physical == current.physical && bookmark.logical > current.logical);
}

std::optional<std::string> first_unseen_bookmark(std::span<const std::string> bookmarks,
                                                 std::uint64_t last_commit) {
  if (bookmarks.empty() || last_commit == 0) return std::nullopt;
  for (const std::string& text : bookmarks) {
    const std::optional<BookmarkPosition> position = parse_bookmark(text);
    if (!position || !bookmark_ahead(*position, last_commit)) continue;
    return "bookmark " + text + " not yet visible (current: " +
           core::bookmark_text(core::HybridTimestamp::unpack(last_commit)) + ")";
  }
  return std::nullopt;
}

}  // namespace lumivale::server::registry
