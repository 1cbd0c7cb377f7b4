#include "server/server_state.h"

#include <atomic>
#include <mutex>

namespace lumivale::server {
namespace {

// A cell written at most once; readers see the value or none before it.
struct OnceCell {
  std::once_flag once;
  std::optional<std::chrono::milliseconds> value;
  std::atomic<bool> ready{false};
};

OnceCell g_timeout;
OnceCell g_slow;

void init_cell(OnceCell& cell, std::optional<std::chrono::milliseconds> v) {
  std::call_once(cell.once, [&] {
    cell.value = v;
    cell.ready.store(true, std::memory_order_release);
  });
}

std::optional<std::chrono::milliseconds> read_cell(const OnceCell& cell) {
  if (!cell.ready.load(std::memory_order_acquire)) return std::nullopt;
  return cell.value;
}

}  // namespace

void init_query_timeout(std::optional<std::chrono::milliseconds> timeout) {
  init_cell(g_timeout, timeout);
}
std::optional<std::chrono::milliseconds> query_timeout() { return read_cell(g_timeout); }
void init_slow_query_threshold(std::optional<std::chrono::milliseconds> threshold) {
  init_cell(g_slow, threshold);
}
std::optional<std::chrono::milliseconds> slow_query_threshold() { return read_cell(g_slow); }

bool ip_allowed(const AllowList& list, AllowedIpRange::Family family, const std::uint8_t* address) {
  if (list.empty()) return true;
  for (const auto& range : list) {
    if (range.family != family) continue;
    unsigned bits = range.prefix_len;
    std::size_t i = 0;
    bool match = true;
    for (; bits >= 8; bits -= 8, ++i) {
      if (range.address[i] != address[i]) {
        match = false;
        break;
      }
    }
    if (match && bits > 0) {
      const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
      match = (range.address[i] & mask) == (address[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace lumivale::server
