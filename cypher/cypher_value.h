// CypherValue: the query engine's runtime value, 19 kinds in a fixed order. Every expression
// evaluates to one, rows box the ones that do not fit a slot, results are built from them. A value
// owns everything it refers to; copying is always a deep copy.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher {

// Kind numbers are the variant positions of CypherValue::Data: never reorder.
enum class ValueKind : std::uint8_t {
  Null,           // 0
  Bool,           // 1
  Integer,        // 2
  Float,          // 3
  String,         // 4
  List,           // 5
  Map,            // 6
  Node,           // 7
  Edge,           // 8
  NodeRef,        // 9
  EdgeRef,        // 10
  Path,           // 11
  Bytes,          // 12
  Date,           // 13
  LocalTime,      // 14
  Time,           // 15
  LocalDateTime,  // 16
  DateTime,       // 17
  Duration,       // 18
};
inline constexpr std::size_t kValueKindCount = 19;

// A heap cell with value semantics: copying copies the pointee. Keeps rare, large payloads out of
// the inline size of every value. Never empty except after being moved from.
template <class T>
class Boxed {
 public:
  Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Boxed(const Boxed& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(Boxed&&) noexcept = default;

  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

class CypherValue;

// A materialised node: its labels in stored order and its stored property map.
struct NodeValue {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
  core::PropertyMap properties;
};

// A materialised relationship.
struct EdgeValue {
  std::uint64_t id = 0;
  std::string edge_type;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  core::PropertyMap properties;
};

// A node by id only; needs the graph to answer anything else.
struct NodeRefValue {
  std::uint64_t id = 0;
  friend bool operator==(NodeRefValue, NodeRefValue) = default;
};

// A relationship by ids only; edge_type_id is an id of the graph's interner.
struct EdgeRefValue {
  std::uint64_t id = 0;
  std::uint32_t edge_type_id = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  friend bool operator==(EdgeRefValue, EdgeRefValue) = default;
};

// Nodes and relationships in path order; each element a reference or a materialised value.
struct PathValue;

class CypherValue {
 public:
  using List = std::vector<CypherValue>;
  // Keys in byte order (std::string compares as unsigned bytes).
  using Map = std::map<std::string, CypherValue, std::less<>>;
  using Bytes = std::vector<std::uint8_t>;
  // Alternative index == ValueKind.
  using Data =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map,
                   Boxed<NodeValue>, Boxed<EdgeValue>, NodeRefValue, EdgeRefValue, Boxed<PathValue>,
                   Bytes, temporal::CypherDate, temporal::CypherLocalTime, temporal::CypherTime,
                   temporal::CypherLocalDateTime, Boxed<temporal::CypherDateTime>,
                   temporal::CypherDuration>;

  CypherValue() = default;  // Null
  explicit CypherValue(Data data) : data_(std::move(data)) {}
  // The alternative made in place (no variant moved in).
  template <std::size_t I, class T>
  CypherValue(std::in_place_index_t<I> at, T&& value) : data_(at, std::forward<T>(value)) {}

  static CypherValue null() { return CypherValue(); }
  static CypherValue boolean(bool b) { return CypherValue(std::in_place_index<1>, b); }
  static CypherValue integer(std::int64_t i) { return CypherValue(std::in_place_index<2>, i); }
  static CypherValue floating(double d) { return CypherValue(std::in_place_index<3>, d); }
  static CypherValue string(std::string s) {
    return CypherValue(std::in_place_index<4>, std::move(s));
  }
  static CypherValue list(List l) { return CypherValue(std::in_place_index<5>, std::move(l)); }
  static CypherValue map(Map m) { return CypherValue(std::in_place_index<6>, std::move(m)); }
  static CypherValue node(NodeValue n);
  static CypherValue edge(EdgeValue e);
  static CypherValue node_ref(std::uint64_t id) {
    return CypherValue(std::in_place_index<9>, NodeRefValue{id});
  }
  static CypherValue edge_ref(EdgeRefValue r) { return CypherValue(std::in_place_index<10>, r); }
  static CypherValue path(PathValue p);
  static CypherValue bytes(Bytes b) { return CypherValue(std::in_place_index<12>, std::move(b)); }
  static CypherValue date(temporal::CypherDate d) {
    return CypherValue(std::in_place_index<13>, d);
  }
  static CypherValue local_time(temporal::CypherLocalTime t) {
    return CypherValue(std::in_place_index<14>, t);
  }
  static CypherValue time(temporal::CypherTime t) {
    return CypherValue(std::in_place_index<15>, t);
  }
  static CypherValue local_date_time(temporal::CypherLocalDateTime t) {
    return CypherValue(std::in_place_index<16>, t);
  }
  static CypherValue date_time(temporal::CypherDateTime t);
  static CypherValue duration(temporal::CypherDuration d) {
    return CypherValue(std::in_place_index<18>, d);
  }

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }
  bool is(ValueKind k) const { return kind() == k; }

  // The kind's name in messages: "NULL", "BOOLEAN", ..., "NODE" for Node and NodeRef,
  // "RELATIONSHIP" for Edge and EdgeRef, "LOCAL_DATE_TIME", "DATE_TIME", "DURATION".
  std::string_view type_name() const;

  // A deep copy (every copy is; the name makes the cost visible at call sites).
  CypherValue clone() const { return *this; }

  // Typed access; each requires the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<1>(data_); }
  std::int64_t as_int() const { return std::get<2>(data_); }
  double as_float() const { return std::get<3>(data_); }
  const std::string& as_string() const { return std::get<4>(data_); }
  std::string& as_string() { return std::get<4>(data_); }
  const List& as_list() const { return std::get<5>(data_); }
  List& as_list() { return std::get<5>(data_); }
  const Map& as_map() const { return std::get<6>(data_); }
  Map& as_map() { return std::get<6>(data_); }
  const NodeValue& as_node() const { return *std::get<7>(data_); }
  const EdgeValue& as_edge() const { return *std::get<8>(data_); }
  NodeRefValue as_node_ref() const { return std::get<9>(data_); }
  const EdgeRefValue& as_edge_ref() const { return std::get<10>(data_); }
  const PathValue& as_path() const { return *std::get<11>(data_); }
  const Bytes& as_bytes() const { return std::get<12>(data_); }
  const temporal::CypherDate& as_date() const { return std::get<13>(data_); }
  const temporal::CypherLocalTime& as_local_time() const { return std::get<14>(data_); }
  const temporal::CypherTime& as_time() const { return std::get<15>(data_); }
  const temporal::CypherLocalDateTime& as_local_date_time() const { return std::get<16>(data_); }
  const temporal::CypherDateTime& as_date_time() const { return *std::get<17>(data_); }
  const temporal::CypherDuration& as_duration() const { return std::get<18>(data_); }

  const Data& data() const { return data_; }
  Data& data() { return data_; }

 private:
  Data data_;
};

struct PathValue {
  std::vector<CypherValue> nodes;
  std::vector<CypherValue> edges;
};

// The name of a kind as CypherValue::type_name gives it.
std::string_view value_kind_type_name(ValueKind kind);

// The runtime value of one stored property: points become maps with "crs" chosen by srid alone,
// vectors lists of floats, stored DateTime/Duration payloads integers, and strings carrying a
// temporal prefix the temporal value when its text parses (else the whole string). Never fails.
CypherValue property_to_value(const core::PropertyValue& stored);
// The same, consuming the stored value (texts, bytes and containers are moved, not copied).
CypherValue property_into_value(core::PropertyValue&& stored);

// Readable text for test failures and diagnostics (not a user-facing format).
std::string debug_value_text(const CypherValue& value);

// The shared shape of the engine's value texts: lists as [a, b] and maps as {key: value} with
// `separator` between items, recursing into nested lists and maps; `write_key` writes each map
// key with what follows it, `write_scalar` every value that is neither a list nor a map.
void write_nested_value(std::ostream& out, const CypherValue& value, std::string_view separator,
                        const std::function<void(std::ostream&, std::string_view)>& write_key,
                        const std::function<void(std::ostream&, const CypherValue&)>& write_scalar);

}  // namespace lumivale::cypher
