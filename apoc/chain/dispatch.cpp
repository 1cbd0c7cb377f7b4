#include "apoc/chain/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <stdexcept>
#include <string>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"

namespace lumivale::apoc {

using cypher::CypherError;

namespace {

using cypher::procedure::ApocDispatcher;

// Written at start-up, read by every statement thread after.
std::array<std::atomic<ApocHandler>, 256> g_handlers{};

constexpr std::string_view kArrowPrefix = "apoc.export.arrow";
constexpr std::string_view kExportPrefix = "apoc.export.";
constexpr std::string_view kImportPrefix = "apoc.import.";

// Longer than every name the chain serves; a longer name is routed by its first bytes only (the
// prefixes) and matches no exact name.
constexpr std::size_t kRouteBytes = 64;

// Lower-cases eight bytes at once: 'A'..'Z' gain 0x20, every other byte (non-ASCII ones
// included) stays.
std::uint64_t lower_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t heptets = w & ~kHigh;
  const std::uint64_t at_least_a = heptets + kOnes * (0x80 - 'A');
  const std::uint64_t above_z = heptets + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t upper = at_least_a & ~above_z & ~w & kHigh;
  return w | (upper >> 2);
}

// The lower-cased copy of at most kRouteBytes leading bytes, on the stack.
class LoweredName {
 public:
  explicit LoweredName(std::string_view name) {
    const std::size_t n = std::min(name.size(), kRouteBytes);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, name.data() + i, 8);
      w = lower_word(w);
      std::memcpy(buffer_.data() + i, &w, 8);
    }
    for (; i < n; ++i) {
      const char c = name[i];
      buffer_[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
    view_ = {buffer_.data(), n};
    complete_ = n == name.size();
  }
  LoweredName(const LoweredName&) = delete;
  LoweredName& operator=(const LoweredName&) = delete;
  std::string_view view() const { return view_; }
  // Whether the copy holds the whole name.
  bool complete() const { return complete_; }

 private:
  std::array<char, kRouteBytes + 8> buffer_;
  std::string_view view_;
  bool complete_ = true;
};

std::string lowered_text(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

const std::uint8_t kArrowFamily = *cypher::procedure::apoc_family_index("arrow");
const std::uint8_t kExportImportFamily = *cypher::procedure::apoc_family_index("export_import");

std::optional<ApocRoute> route_lowered(const LoweredName& name) {
  const std::string_view lower = name.view();
  if (name.complete()) {
    if (const cypher::procedure::ApocNameRow* row = cypher::procedure::find_apoc_name(lower)) {
      return ApocRoute{row->dispatcher, row->family, false};
    }
  }
  // The tail's families that read the rest of the name themselves.
  if (lower.size() < kExportPrefix.size() || (lower[5] != 'e' && lower[5] != 'i')) {
    return std::nullopt;
  }
  if (lower.starts_with(kArrowPrefix)) return ApocRoute{ApocDispatcher::Tail, kArrowFamily, true};
  if (lower.starts_with(kExportPrefix) || lower.starts_with(kImportPrefix)) {
    return ApocRoute{ApocDispatcher::Tail, kExportImportFamily, true};
  }
  return std::nullopt;
}

std::vector<cypher::frame::Row> run_route(const cypher::procedure::FamilyCall& call,
                                          std::string_view lowered, const ApocRoute& route) {
  ApocHandler handler = g_handlers[route.family].load(std::memory_order_acquire);
  if (handler == nullptr) {
    throw CypherError::not_built(CypherError::Kind::Semantic,
                                 "procedure not available yet: " + std::string(call.name));
  }
  try {
    return handler(ApocCall{call, lowered});
  } catch (const core::GraphError& error) {
    // The store's errors leave the chain as the engine's Graph errors of the same kind and text.
    throw CypherError(error);
  }
}

[[noreturn]] void unknown_procedure(std::string_view lowered) {
  throw CypherError::semantic("Unknown procedure: " + std::string(lowered) +
                              " (not among the supported apoc.* procedures)");
}

// The chain from `from` on: every dispatcher before the one that serves the name hands it on.
std::vector<cypher::frame::Row> dispatch_from(ApocDispatcher from,
                                              const cypher::procedure::FamilyCall& call) {
  if (call.name.empty()) unknown_procedure("");
  const LoweredName lowered(call.name);
  const std::optional<ApocRoute> route = route_lowered(lowered);
  if (!route || route->dispatcher < from) unknown_procedure(lowered_text(call.name));
  if (lowered.complete()) return run_route(call, lowered.view(), *route);
  const std::string whole = lowered_text(call.name);
  return run_route(call, whole, *route);
}

}  // namespace

void set_family_handler(std::string_view family, ApocHandler handler) {
  const std::optional<std::uint8_t> index = cypher::procedure::apoc_family_index(family);
  if (!index) throw std::invalid_argument("no apoc.* family named " + std::string(family));
  g_handlers[*index].store(handler, std::memory_order_release);
}

std::optional<ApocRoute> apoc_route(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const LoweredName lowered(name);
  return route_lowered(lowered);
}

std::vector<cypher::frame::Row> apoc_dispatch_first(const cypher::procedure::FamilyCall& call) {
  return dispatch_from(ApocDispatcher::First, call);
}

void install_apoc_chain() {
  cypher::procedure::install_family(cypher::procedure::Family::Apoc, &apoc_dispatch_first);
}

}  // namespace lumivale::apoc
