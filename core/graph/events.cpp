// Thread-local change capture. The state is created on first use and dies with its thread.
#include "core/graph/events.h"

#include <memory>

namespace lumivale::core::events {
namespace {

struct Snapshot {
  std::uint64_t id;
  NamedProperties properties;
};

struct CaptureState {
  std::vector<ChangeEvent> events;
  std::vector<Snapshot> node_snapshots;
  std::vector<Snapshot> edge_snapshots;
};

thread_local bool capturing = false;
thread_local std::unique_ptr<CaptureState> state;

CaptureState& local_state() {
  if (!state) state = std::make_unique<CaptureState>();
  return *state;
}

std::optional<NamedProperties> take_snapshot(std::vector<Snapshot>& list, std::uint64_t id) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->id == id) {
      NamedProperties props = std::move(it->properties);
      list.erase(std::next(it).base());
      return props;
    }
  }
  return std::nullopt;
}

}  // namespace

void push_change_event(ChangeEvent event) {
  if (capturing) local_state().events.push_back(std::move(event));
}

void set_capture(bool on) { capturing = on; }

bool is_capturing() { return capturing; }

void clear_pending() {
  if (!state) return;
  state->node_snapshots.clear();
  state->edge_snapshots.clear();
}

std::vector<ChangeEvent> take_events() {
  if (!state) return {};
  return std::exchange(state->events, {});
}

void push_node_snapshot(std::uint64_t id, NamedProperties properties) {
  local_state().node_snapshots.push_back({id, std::move(properties)});
}

void push_edge_snapshot(std::uint64_t id, NamedProperties properties) {
  local_state().edge_snapshots.push_back({id, std::move(properties)});
}

std::optional<NamedProperties> take_node_snapshot(std::uint64_t id) {
  if (!state) return std::nullopt;
  return take_snapshot(state->node_snapshots, id);
}

std::optional<NamedProperties> take_edge_snapshot(std::uint64_t id) {
  if (!state) return std::nullopt;
  return take_snapshot(state->edge_snapshots, id);
}

std::vector<PropertyDiff> diff_properties(const NamedProperties& before,
                                          const NamedProperties& after) {
  auto find = [](const NamedProperties& list, const std::string& key) -> const PropertyValue* {
    for (const auto& [k, v] : list) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  std::vector<PropertyDiff> diffs;
  for (const auto& [key, value] : after) {
    const PropertyValue* old = find(before, key);
    if (old == nullptr) {
      diffs.push_back({key, std::nullopt, value});
    } else if (!property_value_eq(*old, value)) {
      diffs.push_back({key, *old, value});
    }
  }
  for (const auto& [key, value] : before) {
    if (find(after, key) == nullptr) diffs.push_back({key, value, std::nullopt});
  }
  return diffs;
}

}  // namespace lumivale::core::events
