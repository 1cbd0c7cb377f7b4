// LogOp: the logical form of one change to a graph. A write transaction keeps one per change in
// its op log, commit hands them to the redo log, and recovery replays them onto the loaded graph.
// Everything is held by name (labels, types, keys), never by interned id, so it outlives a restart.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/property_value.h"
#include "core/graph/vector/hnsw_graph.h"

namespace lumivale::core {

// Properties of a change as (key name, value) pairs in ascending key-name order.
using LogPropertyList = std::vector<std::pair<std::string, PropertyValue>>;

// The pairs of `properties`, in its (key-name) order.
LogPropertyList log_property_list(const PropertyMap& properties);
// The map of `properties`; of repeated keys the later pair wins.
PropertyMap log_property_map(const LogPropertyList& properties);

class LogOp {
 public:
  // One struct per variant, in tag order (the tag is the variant's position: never reorder).
  struct CreateNode {  // 0
    std::uint64_t id = 0;
    std::vector<std::string> labels;
    LogPropertyList properties;
    friend bool operator==(const CreateNode&, const CreateNode&) = default;
  };
  struct DeleteNode {  // 1
    std::uint64_t id = 0;
    friend bool operator==(const DeleteNode&, const DeleteNode&) = default;
  };
  struct AddLabel {  // 2
    std::uint64_t node = 0;
    std::string label;
    friend bool operator==(const AddLabel&, const AddLabel&) = default;
  };
  struct RemoveLabel {  // 3
    std::uint64_t node = 0;
    std::string label;
    friend bool operator==(const RemoveLabel&, const RemoveLabel&) = default;
  };
  struct SetNodeProperties {  // 4; the properties set (all of the node's, from the index hooks)
    std::uint64_t id = 0;
    LogPropertyList properties;
    friend bool operator==(const SetNodeProperties&, const SetNodeProperties&) = default;
  };
  struct CreateEdge {  // 5
    std::uint64_t id = 0;
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    std::string edge_type;
    LogPropertyList properties;
    friend bool operator==(const CreateEdge&, const CreateEdge&) = default;
  };
  struct DeleteEdge {  // 6
    std::uint64_t id = 0;
    friend bool operator==(const DeleteEdge&, const DeleteEdge&) = default;
  };
  struct SetEdgeProperties {  // 7
    std::uint64_t id = 0;
    LogPropertyList properties;
    friend bool operator==(const SetEdgeProperties&, const SetEdgeProperties&) = default;
  };
  struct CreateIndex {  // 8; a composite index names its properties joined by 0x1F
    std::string name;
    std::string label;
    std::string property;
    friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
  };
  struct DropIndex {  // 9
    std::string name;
    friend bool operator==(const DropIndex&, const DropIndex&) = default;
  };
  struct CreateConstraint {  // 10
    std::string name;
    std::string label;       // label, or relationship-type name
    std::string properties;  // property names joined by 0x1F
    std::uint8_t kind = 0;   // constraint kind code (constraint_kind_code)
    friend bool operator==(const CreateConstraint&, const CreateConstraint&) = default;
  };
  struct DropConstraint {  // 11
    std::string name;
    friend bool operator==(const DropConstraint&, const DropConstraint&) = default;
  };
  struct CreateEdgeIndex {  // 12; no property for an index on the type alone
    std::string name;
    std::string edge_type;
    std::optional<std::string> property;
    friend bool operator==(const CreateEdgeIndex&, const CreateEdgeIndex&) = default;
  };
  struct DropEdgeIndex {  // 13
    std::string name;
    friend bool operator==(const DropEdgeIndex&, const DropEdgeIndex&) = default;
  };
  struct CreateVectorIndex {  // 14; the graph settings are carried unchanged
    std::string name;
    std::string label;
    std::string property;
    std::uint64_t dimension = 0;
    std::string similarity;  // "cosine" or "euclidean"
    HnswConfig config;
    friend bool operator==(const CreateVectorIndex&, const CreateVectorIndex&) = default;
  };
  struct DropVectorIndex {  // 15
    std::string name;
    friend bool operator==(const DropVectorIndex&, const DropVectorIndex&) = default;
  };
  struct CreateFulltextIndex {  // 16
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> properties;
    std::string analyzer;  // "standard", "english", "keyword", "whitespace" or "simple"
    friend bool operator==(const CreateFulltextIndex&, const CreateFulltextIndex&) = default;
  };
  struct DropFulltextIndex {  // 17
    std::string name;
    friend bool operator==(const DropFulltextIndex&, const DropFulltextIndex&) = default;
  };
  struct CreatePointIndex {  // 18
    std::string name;
    std::string label;
    std::string property;
    friend bool operator==(const CreatePointIndex&, const CreatePointIndex&) = default;
  };
  struct DropPointIndex {  // 19
    std::string name;
    friend bool operator==(const DropPointIndex&, const DropPointIndex&) = default;
  };
  struct CreateTextIndex {  // 20
    std::string name;
    std::string label;
    std::string property;
    friend bool operator==(const CreateTextIndex&, const CreateTextIndex&) = default;
  };
  struct DropTextIndex {  // 21
    std::string name;
    friend bool operator==(const DropTextIndex&, const DropTextIndex&) = default;
  };

  // 22; a run of relationships of one type without properties, ids first_id, first_id + 1, ...:
  // each one's source and target in turn. Replays as one CreateEdge per relationship; a write
  // transaction logs its consecutive creations of this kind as one run (16 bytes each).
  struct CreateEdges {
    std::uint64_t first_id = 0;
    std::string edge_type;
    std::vector<std::uint64_t> ends;
    std::size_t count() const { return ends.size() / 2; }
    friend bool operator==(const CreateEdges&, const CreateEdges&) = default;
  };
  // A run grows to at most this many relationships (a 1 MB record).
  static constexpr std::size_t kMaxEdgeRun = 65536;
  // 23; a run of nodes with the same labels and the same property keys (at least one), ids
  // first_id, first_id + 1, ...: each one's values in key order in turn. Replays as one CreateNode
  // per node; a write transaction logs its consecutive creations of this kind as one run when
  // every value is a scalar or a text of at most kMaxRunText bytes.
  struct CreateNodes {
    std::uint64_t first_id = 0;
    std::vector<std::string> labels;
    std::vector<std::string> keys;  // ascending
    std::vector<PropertyValue> values;
    std::size_t count() const { return keys.empty() ? 0 : values.size() / keys.size(); }
    friend bool operator==(const CreateNodes&, const CreateNodes&) = default;
  };
  // A run holds at most this many values (a record of a few MB).
  static constexpr std::size_t kMaxNodeRunValues = 65536;
  static constexpr std::size_t kMaxRunText = 64;

  using Variant =
      std::variant<CreateNode, DeleteNode, AddLabel, RemoveLabel, SetNodeProperties, CreateEdge,
                   DeleteEdge, SetEdgeProperties, CreateIndex, DropIndex, CreateConstraint,
                   DropConstraint, CreateEdgeIndex, DropEdgeIndex, CreateVectorIndex,
                   DropVectorIndex, CreateFulltextIndex, DropFulltextIndex, CreatePointIndex,
                   DropPointIndex, CreateTextIndex, DropTextIndex, CreateEdges,
                   CreateNodes>;
  static constexpr std::uint8_t kVariantCount = std::variant_size_v<Variant>;

  // Implicit from any variant: op_log.push_back(LogOp::DeleteNode{7}).
  template <class T>
  requires std::is_constructible_v<Variant, T&&> LogOp(T&& op) : op_(std::forward<T>(op)) {}

  // The variant number (0 to 23).
  std::uint8_t tag() const { return static_cast<std::uint8_t>(op_.index()); }
  const Variant& op() const { return op_; }
  Variant& op() { return op_; }

  // The variant of type T, or nullptr when this is another one.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&op_);
  }

  friend bool operator==(const LogOp&, const LogOp&) = default;

 private:
  Variant op_;
};

// The variant's name ("CreateNode"), by tag; "unknown" beyond 23.
std::string_view log_op_name(std::uint8_t tag);

// Text for logs and test failures: the variant name with its fields.
std::string log_op_text(const LogOp& op);

std::ostream& operator<<(std::ostream& out, const LogOp& op);

// The kind byte of LogOp::CreateConstraint: 1 unique, 2 exists, 3 key, 10 + t for a property-type
// constraint of type t, plus 100 on relationships.
std::uint8_t constraint_kind_code(const ConstraintKind& kind, bool on_relationships);
struct DecodedConstraintKind {
  ConstraintKind kind;
  bool on_relationships = false;
};
// The kind a byte stands for; none for every byte outside 1-3, 10-21, 101-103 and 110-121.
std::optional<DecodedConstraintKind> decode_constraint_kind_code(std::uint8_t code);

}  // namespace lumivale::core
