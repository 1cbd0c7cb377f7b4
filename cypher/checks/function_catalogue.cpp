#include "cypher/checks/function_catalogue.h"

#include <array>

#include "cypher/planner/aggregate_functions.h"

namespace lumivale::cypher::checks {

namespace {

// Ordered by length so that a lookup compares only the names of its own length.
constexpr std::string_view kNames[] = {
    "e",
    "id",
    "ln",
    "pi",
    "abs",
    "log",
    "exp",
    "mod",
    "sin",
    "cos",
    "tan",
    "cot",
    "type",
    "keys",
    "trim",
    "left",
    "ceil",
    "sign",
    "rand",
    "file",
    "sqrt",
    "asin",
    "acos",
    "atan",
    "sinh",
    "cosh",
    "tanh",
    "size",
    "head",
    "tail",
    "last",
    "rels",
    "date",
    "time",
    "toint",
    "upper",
    "lower",
    "btrim",
    "ltrim",
    "rtrim",
    "right",
    "split",
    "floor",
    "round",
    "isnan",
    "point",
    "log10",
    "power",
    "atan2",
    "range",
    "nodes",
    "labels",
    "format",
    "vector",
    "length",
    "nullif",
    "exists",
    "tofloat",
    "toupper",
    "tolower",
    "replace",
    "reverse",
    "ceiling",
    "isempty",
    "degrees",
    "radians",
    "endnode",
    "tostring",
    "gql_trim",
    "coll.min",
    "coll.max",
    "haversin",
    "coalesce",
    "typename",
    "datetime",
    "duration",
    "elementid",
    "tointeger",
    "toboolean",
    "substring",
    "coll.sort",
    "normalize",
    "startnode",
    "valuetype",
    "localtime",
    "timestamp",
    "properties",
    "randomuuid",
    "linenumber",
    "local_time",
    "zoned_time",
    "tofloatlist",
    "touppercase",
    "tolowercase",
    "path_length",
    "coll.insert",
    "coll.remove",
    "string.join",
    "char_length",
    "vector_norm",
    "__has_label",
    "tostringlist",
    "coll.flatten",
    "coll.indexof",
    "current_date",
    "current_time",
    "session_user",
    "tobooleanlist",
    "tointegerlist",
    "tofloatornull",
    "coll.distinct",
    "relationships",
    "localdatetime",
    "date.truncate",
    "time.truncate",
    "date.realtime",
    "time.realtime",
    "tostringornull",
    "string.indexof",
    "point.distance",
    "local_datetime",
    "zoned_datetime",
    "date.statement",
    "time.statement",
    "tobooleanornull",
    "tointegerornull",
    "vector_distance",
    "property_exists",
    "local_timestamp",
    "duration.indays",
    "duration_between",
    "character_length",
    "point.withinbbox",
    "duration.between",
    "date.transaction",
    "time.transaction",
    "gql_is_normalized",
    "current_timestamp",
    "datetime.truncate",
    "duration.inmonths",
    "datetime.realtime",
    "localtime.truncate",
    "duration.inseconds",
    "datetime.fromepoch",
    "localtime.realtime",
    "datetime.statement",
    "string.regexreplace",
    "localtime.statement",
    "datetime.transaction",
    "localtime.transaction",
    "vector_dimension_count",
    "localdatetime.truncate",
    "localdatetime.realtime",
    "localdatetime.statement",
    "vector.similarity.cosine",
    "datetime.fromepochmillis",
    "localdatetime.transaction",
    "vector.similarity.euclidean",
};

constexpr std::size_t kNameCount = std::size(kNames);
constexpr std::size_t kMaxLength = 27;

// kBucket[n] .. kBucket[n + 1] are the indexes of the names of length n.
constexpr std::array<std::size_t, kMaxLength + 2> make_buckets() {
  std::array<std::size_t, kMaxLength + 2> starts{};
  std::size_t i = 0;
  for (std::size_t len = 0; len <= kMaxLength + 1; ++len) {
    while (i < kNameCount && kNames[i].size() < len) ++i;
    starts[len] = i;
  }
  return starts;
}

constexpr auto kBucket = make_buckets();

constexpr bool sorted_by_length() {
  for (std::size_t i = 1; i < kNameCount; ++i) {
    if (kNames[i - 1].size() > kNames[i].size()) return false;
  }
  return true;
}
static_assert(sorted_by_length(), "the catalogue must be grouped by name length");
static_assert(kNameCount == 158);

}  // namespace

bool is_known_function(std::string_view name) {
  const std::size_t len = name.size();
  if (len == 0 || len > kMaxLength) return false;
  for (std::size_t i = kBucket[len]; i < kBucket[len + 1]; ++i) {
    if (kNames[i] == name) return true;
  }
  return false;
}

std::size_t known_function_count() { return kNameCount; }

bool is_accepted_function(std::string_view name) {
  if (name.size() >= 5 && name.substr(0, 5) == "apoc.") return true;
  if (name.size() >= 4 && name.substr(0, 4) == "gds.") return true;
  return planner::is_aggregate_function(name) || is_known_function(name);
}

}  // namespace lumivale::cypher::checks
