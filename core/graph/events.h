// Per-thread capture of what a statement changed, one ChangeEvent per elementary change, for the
// trigger machinery. Capture is off by default; while it is off a write pays one thread-local flag
// test and builds no payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/property_value.h"

namespace lumivale::core {

// Properties as (key name, value) pairs in stored order.
using NamedProperties = std::vector<std::pair<std::string, PropertyValue>>;

struct NodeCreated {
  std::uint64_t id = 0;
};
struct EdgeCreated {
  std::uint64_t id = 0;
};
struct NodeDeleted {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
  NamedProperties properties;
};
struct EdgeDeleted {
  std::uint64_t id = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::string type;
  NamedProperties properties;  // empty for a relationship without properties
};
struct LabelAdded {
  std::uint64_t id = 0;
  std::string label;
};
struct LabelRemoved {
  std::uint64_t id = 0;
  std::string label;
};
// Old none: the key was new. New none: the key was removed.
struct NodePropertyChanged {
  std::uint64_t id = 0;
  std::string key;
  std::optional<PropertyValue> old_value;
  std::optional<PropertyValue> new_value;
};
struct EdgePropertyChanged {
  std::uint64_t id = 0;
  std::string key;
  std::optional<PropertyValue> old_value;
  std::optional<PropertyValue> new_value;
};

// The variant index is the event kind, 0 to 7.
using ChangeEvent = std::variant<NodeCreated, EdgeCreated, NodeDeleted, EdgeDeleted, LabelAdded,
                                 LabelRemoved, NodePropertyChanged, EdgePropertyChanged>;

namespace events {

// Appends the event to the calling thread's buffer while capture is on; drops it otherwise.
void push_change_event(ChangeEvent event);
// Switches the calling thread's capture on or off.
void set_capture(bool on);
// Whether the calling thread captures; test it before building a large payload.
bool is_capturing();
// Drops both pending property snapshots of the calling thread.
void clear_pending();
// The calling thread's events in recording order; leaves an empty buffer.
std::vector<ChangeEvent> take_events();

// Pending before-images taken by the unindex hooks and consumed by the index hooks.
void push_node_snapshot(std::uint64_t id, NamedProperties properties);
void push_edge_snapshot(std::uint64_t id, NamedProperties properties);
// Removes and returns the most recently pushed snapshot of the id, keeping the others in order.
std::optional<NamedProperties> take_node_snapshot(std::uint64_t id);
std::optional<NamedProperties> take_edge_snapshot(std::uint64_t id);

// The property changes between a before-image and the current pairs: current pairs in stored
// order (new or different values), then removed keys in the before-image's order.
struct PropertyDiff {
  std::string key;
  std::optional<PropertyValue> old_value;
  std::optional<PropertyValue> new_value;
};
std::vector<PropertyDiff> diff_properties(const NamedProperties& before,
                                          const NamedProperties& after);

}  // namespace events
}  // namespace lumivale::core
