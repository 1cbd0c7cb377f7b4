// The runner's own value tree: expected values are parsed from the scenarios' text form into it,
// and actual results are converted into it, so the comparison never depends on engine types.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumivale::tck {

struct TckValue;
using TckList = std::vector<TckValue>;
// Sorted by key, keys unique (make_tck_map keeps it so).
using TckMap = std::vector<std::pair<std::string, TckValue>>;

struct TckNull {
  bool operator==(const TckNull&) const = default;
};

// Graph values carry no id: nodes compare by labels and properties, relationships by type and
// properties.
struct TckNode {
  std::vector<std::string> labels;  // sorted, unique
  TckMap properties;
};

struct TckRelationship {
  std::string type;
  TckMap properties;
};

struct TckPathStep {
  TckRelationship relationship;
  bool forward = true;  // true: (previous)-[r]->(node); false: (previous)<-[r]-(node)
  TckNode node;
};

struct TckPath {
  TckNode start;
  std::vector<TckPathStep> steps;
};

struct TckValue {
  std::variant<TckNull, bool, std::int64_t, double, std::string, TckList, TckMap, TckNode,
               TckRelationship, TckPath>
      v;

  TckValue() = default;
  TckValue(TckNull) {}
  TckValue(bool b) : v(b) {}
  TckValue(int i) : v(std::int64_t{i}) {}
  TckValue(std::int64_t i) : v(i) {}
  TckValue(double d) : v(d) {}
  TckValue(const char* s) : v(std::string(s)) {}
  TckValue(std::string s) : v(std::move(s)) {}
  TckValue(TckList l) : v(std::move(l)) {}
  TckValue(TckMap m) : v(std::move(m)) {}
  TckValue(TckNode n) : v(std::move(n)) {}
  TckValue(TckRelationship r) : v(std::move(r)) {}
  TckValue(TckPath p) : v(std::move(p)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(v);
  }
};

// Sorts the entries by key; a repeated key keeps its last value.
TckMap make_tck_map(std::vector<std::pair<std::string, TckValue>> entries);
// Sorts and de-duplicates the labels.
TckNode make_tck_node(std::vector<std::string> labels, TckMap properties = {});

// Thrown for text that is not a value; `what()` names the offset and the problem.
class TckParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one value in the scenarios' text form: null, booleans, integers, floats (NaN, Infinity,
// -Infinity too), single-quoted strings with Cypher's escapes, lists, maps, nodes (:A {k: v}),
// relationships [:T {k: v}] and paths <(:A)-[:T]->(:B)>. Floats round to the nearest double.
// Throws TckParseError unless the whole text is one value.
TckValue parse_tck_value(std::string_view text);

// Renders a value in the same text form (parse_tck_value reads it back to an equal value).
std::string to_string(const TckValue& value);

enum class ListOrder {
  kStrict,  // lists compare element by element
  kIgnore,  // every list, nested ones too, compares as a multiset
};

// True when `actual` matches `expected`: an INTEGER never equals a FLOAT, floats compare exactly
// with NaN equal to NaN, graph values compare without ids, paths with each step's direction.
bool tck_equal(const TckValue& expected, const TckValue& actual, ListOrder order);

}  // namespace lumivale::tck
