// SlotValue: one cell of a row. Small values (null, booleans, numbers, node and relationship
// references, a single-hop path) sit inline; every other value is boxed on the heap and owned by
// the slot, so rows of scans and filters never allocate per row. A boxed slot may instead read a
// value that lives longer than every row holding it (an element of a statement parameter).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::frame {

enum class SlotTag : std::uint8_t {
  Null = 0,
  Bool = 1,
  Integer = 2,
  Float = 3,
  NodeRef = 4,
  EdgeRef = 5,
  // One relationship between two nodes; orientation 1: first node is the source.
  SingleHop = 6,
  Boxed = 7,
};

// Fixed size, move-only; overwriting or destroying a boxed slot frees its value.
class SlotValue {
 public:
  SlotValue() noexcept { payload_.i = 0; }
  ~SlotValue() { release(); }
  SlotValue(SlotValue&& other) noexcept { take(other); }
  SlotValue& operator=(SlotValue&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  SlotValue(const SlotValue&) = delete;
  SlotValue& operator=(const SlotValue&) = delete;

  static SlotValue null() { return SlotValue(); }
  static SlotValue boolean(bool b) {
    SlotValue s(SlotTag::Bool);
    s.payload_.b = b;
    return s;
  }
  static SlotValue integer(std::int64_t i) {
    SlotValue s(SlotTag::Integer);
    s.payload_.i = i;
    return s;
  }
  static SlotValue floating(double d) {
    SlotValue s(SlotTag::Float);
    s.payload_.f = d;
    return s;
  }
  static SlotValue node_ref(std::uint64_t id) {
    SlotValue s(SlotTag::NodeRef);
    s.payload_.rel.id = id;
    return s;
  }
  static SlotValue edge_ref(const EdgeRefValue& r) {
    SlotValue s(SlotTag::EdgeRef);
    s.type_id_ = r.edge_type_id;
    s.payload_.rel = {r.id, r.source, r.target};
    return s;
  }
  // orientation 1: `first` is the relationship's source and `second` its target; 0 the reverse.
  static SlotValue single_hop(std::uint8_t orientation, std::uint32_t type_id, std::uint64_t first,
                              std::uint64_t second, std::uint64_t edge_id) {
    SlotValue s(SlotTag::SingleHop);
    s.orientation_ = orientation;
    s.type_id_ = type_id;
    s.payload_.rel = {edge_id, first, second};
    return s;
  }
  static SlotValue boxed(CypherValue value) {
    SlotValue s(SlotTag::Boxed);
    s.payload_.box = std::make_unique<CypherValue>(std::move(value)).release();
    return s;
  }
  // A boxed slot that reads `value` in place without owning it: the value must outlive the slot
  // and every move of it (the statement's parameters do). Copies of the slot own their value.
  static SlotValue borrowed(const CypherValue& value) {
    SlotValue s(SlotTag::Boxed);
    s.borrowed_ = true;
    s.payload_.box = const_cast<CypherValue*>(&value);
    return s;
  }

  SlotTag tag() const { return tag_; }
  bool is_null() const { return tag_ == SlotTag::Null; }

  // Typed access; each requires the matching tag.
  bool as_bool() const { return payload_.b; }
  std::int64_t as_int() const { return payload_.i; }
  double as_float() const { return payload_.f; }
  std::uint64_t node_id() const { return payload_.rel.id; }  // NodeRef
  EdgeRefValue edge_ref() const {                            // EdgeRef
    return {payload_.rel.id, type_id_, payload_.rel.a, payload_.rel.b};
  }
  // SingleHop fields.
  std::uint8_t orientation() const { return orientation_; }
  std::uint32_t type_id() const { return type_id_; }
  std::uint64_t first_node() const { return payload_.rel.a; }
  std::uint64_t second_node() const { return payload_.rel.b; }
  std::uint64_t hop_edge_id() const { return payload_.rel.id; }
  // Boxed.
  const CypherValue& boxed_value() const { return *payload_.box; }
  // Boxed and read in place: the slot owns none of the value's memory.
  bool is_borrowed() const { return borrowed_; }

  // A copy: boxed values are deep-copied into a new box.
  SlotValue clone() const {
    if (tag_ == SlotTag::Boxed) return boxed(payload_.box->clone());
    SlotValue s(tag_);
    s.orientation_ = orientation_;
    s.type_id_ = type_id_;
    s.payload_ = payload_;
    return s;
  }
  // assign_clone for a slot known to be null (one of a row just acquired): its old value is
  // neither read nor released, so a buffer not yet in the cache is only written.
  void clone_into_null(const SlotValue& other) {
    if (other.tag_ == SlotTag::Boxed) {
      payload_.box = std::make_unique<CypherValue>(other.payload_.box->clone()).release();
      tag_ = SlotTag::Boxed;
      borrowed_ = false;
      return;
    }
    tag_ = other.tag_;
    borrowed_ = false;
    orientation_ = other.orientation_;
    type_id_ = other.type_id_;
    payload_ = other.payload_;
  }
  // Makes this slot a copy of `other` in place (as `= other.clone()`, without the temporary a
  // row copy would pay for on every slot).
  void assign_clone(const SlotValue& other) {
    if (other.tag_ == SlotTag::Boxed) {
      *this = other.clone();
      return;
    }
    release();
    tag_ = other.tag_;
    borrowed_ = false;
    orientation_ = other.orientation_;
    type_id_ = other.type_id_;
    payload_ = other.payload_;
  }

 private:
  explicit SlotValue(SlotTag tag) noexcept : tag_(tag) { payload_.i = 0; }

  void release() noexcept {
    if (tag_ == SlotTag::Boxed) {
      if (!borrowed_) std::unique_ptr<CypherValue> owned(payload_.box);
      tag_ = SlotTag::Null;
      borrowed_ = false;
    }
  }
  void take(SlotValue& other) noexcept {
    tag_ = other.tag_;
    borrowed_ = std::exchange(other.borrowed_, false);
    orientation_ = other.orientation_;
    type_id_ = other.type_id_;
    payload_ = other.payload_;
    other.tag_ = SlotTag::Null;
  }

  struct Ids {
    std::uint64_t id;  // node id, relationship id
    std::uint64_t a;   // source / first node
    std::uint64_t b;   // target / second node
  };
  SlotTag tag_ = SlotTag::Null;
  std::uint8_t orientation_ = 0;
  bool borrowed_ = false;  // Boxed only: the box is not the slot's to free
  std::uint32_t type_id_ = 0;
  union {
    bool b;
    std::int64_t i;
    double f;
    Ids rel;
    CypherValue* box;
  } payload_;
};

static_assert(sizeof(SlotValue) == 32, "a slot is one fixed-size cell");

// Null, Bool, Integer, Float, NodeRef and EdgeRef inline; every other kind (materialised nodes
// and relationships included) boxed.
SlotValue slot_from_value(CypherValue value);
// The same kinds inline (copied); every other kind read in place through a borrowed slot, so
// `value` must outlive the slot.
SlotValue slot_borrowing(const CypherValue& value);

// The slot's value: tag 6 gives a one-relationship Path of references, oriented by the slot's
// orientation byte; boxed values are deep-copied. The slot is unchanged.
CypherValue slot_to_value(const SlotValue& slot);

}  // namespace lumivale::cypher::frame
