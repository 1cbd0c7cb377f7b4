#include "cypher/apoc_procedures/chain/dispatch.h"

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

using procedure::ApocDispatcher;

// Written at start-up, read by every statement thread after.
std::array<std::atomic<ApocHandler>, 256> g_handlers{};

constexpr std::string_view kArrowPrefix = "apoc.export.arrow";
constexpr std::string_view kExportPrefix = "apoc.export.";
constexpr std::string_view kImportPrefix = "apoc.import.";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The lower-cased copy: on the stack for every name the table could hold, on the heap only for
// longer ones (which match nothing and end in the unknown-name error).
class LoweredName {
 public:
  explicit LoweredName(std::string_view name) {
    char* out = buffer_.data();
    if (name.size() > buffer_.size()) {
      long_.resize(name.size());
      out = long_.data();
    }
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = ascii_lower(name[i]);
    view_ = {out, name.size()};
  }
  LoweredName(const LoweredName&) = delete;
  LoweredName& operator=(const LoweredName&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::array<char, 64> buffer_;
  std::string long_;
  std::string_view view_;
};

std::optional<ApocRoute> route_lowered(std::string_view lower) {
  if (const procedure::ApocNameRow* row = procedure::find_apoc_name(lower)) {
    return ApocRoute{row->dispatcher, row->family, false};
  }
  // The tail's families that read the rest of the name themselves.
  static const std::uint8_t arrow = *procedure::apoc_family_index("arrow");
  static const std::uint8_t export_import = *procedure::apoc_family_index("export_import");
  if (lower.size() >= kArrowPrefix.size() && lower.starts_with(kArrowPrefix)) {
    return ApocRoute{ApocDispatcher::Tail, arrow, true};
  }
  if (lower.size() >= kExportPrefix.size() &&
      (lower.starts_with(kExportPrefix) || lower.starts_with(kImportPrefix))) {
    return ApocRoute{ApocDispatcher::Tail, export_import, true};
  }
  return std::nullopt;
}

std::vector<frame::Row> run_route(const procedure::FamilyCall& call, std::string_view lowered,
                                  const ApocRoute& route) {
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
std::vector<frame::Row> dispatch_from(ApocDispatcher from, const procedure::FamilyCall& call) {
  if (call.name.empty()) unknown_procedure("");
  const LoweredName lowered(call.name);
  const std::optional<ApocRoute> route = route_lowered(lowered.view());
  if (!route || route->dispatcher < from) unknown_procedure(lowered.view());
  return run_route(call, lowered.view(), *route);
}

}  // namespace

void set_family_handler(std::string_view family, ApocHandler handler) {
  const std::optional<std::uint8_t> index = procedure::apoc_family_index(family);
  if (!index) throw std::invalid_argument("no apoc.* family named " + std::string(family));
  g_handlers[*index].store(handler, std::memory_order_release);
}

std::optional<ApocRoute> apoc_route(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const LoweredName lowered(name);
  return route_lowered(lowered.view());
}

std::vector<frame::Row> apoc_dispatch_first(const procedure::FamilyCall& call) {
  return dispatch_from(ApocDispatcher::First, call);
}

std::vector<frame::Row> apoc_dispatch_second(const procedure::FamilyCall& call) {
  return dispatch_from(ApocDispatcher::Second, call);
}

std::vector<frame::Row> apoc_dispatch_third(const procedure::FamilyCall& call) {
  return dispatch_from(ApocDispatcher::Third, call);
}

std::vector<frame::Row> dispatch_procedure_tail(const procedure::FamilyCall& call) {
  return dispatch_from(ApocDispatcher::Tail, call);
}

void install_apoc_chain() { procedure::install_family(procedure::Family::Apoc, &apoc_dispatch_first); }

}  // namespace lumivale::cypher::apoc_procedures
