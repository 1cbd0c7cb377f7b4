// Lookups, building, merging, grouping, flattening and tree updates of maps. Keys made from values
// are their texts (a String its own text, null "null"); every result is a copy, and the only
// error beside the list rule is the missing key of get, mget and submap.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/eval/values_equal.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/collections.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using List = CypherValue::List;
using Map = CypherValue::Map;
using cypher::functions::graph_functions::value_to_string;

const CypherValue kNull;

[[noreturn]] void key_missing(std::string_view key) {
  throw CypherError::semantic("key `" + std::string(key) + "` is not present in the map");
}

const Map* map_or_none(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  return v != nullptr && v->is(ValueKind::Map) ? &v->as_map() : nullptr;
}

const List& list_or_empty(std::span<const CypherValue> args, std::size_t i) {
  static const List kEmpty;
  const List* l = list_or_none(args, i);
  return l != nullptr ? *l : kEmpty;
}

void set(Map& map, std::string key, CypherValue value) {
  map.insert_or_assign(std::move(key), std::move(value));
}

// Keys and values side by side; a shorter values list leaves null.
void set_lists(Map& map, const List& keys, const List& values) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    set(map, value_to_string(keys[i]), i < values.size() ? values[i] : kNull);
  }
}

void set_pairs(Map& map, const List& pairs) {
  for (const CypherValue& p : pairs) {
    if (!p.is(ValueKind::List) || p.as_list().empty()) continue;
    const List& pair = p.as_list();
    set(map, value_to_string(pair[0]), pair.size() > 1 ? pair[1] : kNull);
  }
}

void set_alternating(Map& map, const List& flat) {
  for (std::size_t i = 0; i < flat.size(); i += 2) {
    set(map, value_to_string(flat[i]), i + 1 < flat.size() ? flat[i + 1] : kNull);
  }
}

// The values of mget and submap in key order, with defaults by position.
std::vector<std::pair<std::string, CypherValue>> looked_up(const Map& map,
                                                           std::span<const CypherValue> args) {
  const List& keys = list_or_empty(args, 1);
  const List& defaults = list_or_empty(args, 2);
  const bool fail = bool_arg(args, 3, defaults.empty());
  std::vector<std::pair<std::string, CypherValue>> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string k = value_to_string(keys[i]);
    const auto it = map.find(k);
    if (it != map.end()) {
      out.emplace_back(std::move(k), it->second);
    } else if (i < defaults.size()) {
      out.emplace_back(std::move(k), defaults[i]);
    } else if (fail) {
      key_missing(k);
    } else {
      out.emplace_back(std::move(k), kNull);
    }
  }
  return out;
}

CypherValue group_by(std::span<const CypherValue> args, bool multi) {
  const CypherValue* key = arg(args, 1);
  if (key == nullptr || !key->is(ValueKind::String)) return CypherValue::null();
  const List* list = list_arg(args, 0);
  if (list == nullptr) return CypherValue::null();
  Map out;
  for (const CypherValue& e : *list) {
    if (!e.is(ValueKind::Map)) continue;
    const auto it = e.as_map().find(key->as_string());
    if (it == e.as_map().end()) continue;
    std::string group = value_to_string(it->second);
    if (!multi) {
      set(out, std::move(group), e);
      continue;
    }
    CypherValue& slot = out[std::move(group)];
    if (!slot.is(ValueKind::List)) slot = CypherValue::list({});
    slot.as_list().push_back(e);
  }
  return CypherValue::map(std::move(out));
}

struct TreePair {
  const CypherValue* id;
  const Map* update;
};

void update_tree(Map& map, const std::string& key, const std::vector<TreePair>& pairs);

void visit_tree_value(CypherValue& v, const std::string& key, const std::vector<TreePair>& pairs) {
  if (v.is(ValueKind::Map)) {
    update_tree(v.as_map(), key, pairs);
  } else if (v.is(ValueKind::List)) {
    for (CypherValue& e : v.as_list()) {
      if (e.is(ValueKind::Map)) update_tree(e.as_map(), key, pairs);
    }
  }
}

void update_tree(Map& map, const std::string& key, const std::vector<TreePair>& pairs) {
  if (const auto it = map.find(key); it != map.end()) {
    const CypherValue id = it->second;
    for (const TreePair& p : pairs) {
      if (!cypher::eval::values_equal(*p.id, id)) continue;
      for (const auto& [k, v] : *p.update) set(map, k, v);
    }
  }
  for (auto& [k, v] : map) visit_tree_value(v, key, pairs);
}

void flatten_into(Map& out, const Map& map, const std::string& prefix, std::string_view delimiter) {
  for (const auto& [k, v] : map) {
    std::string full = prefix.empty() ? k : prefix + std::string(delimiter) + k;
    if (v.is(ValueKind::Map)) {
      flatten_into(out, v.as_map(), full, delimiter);
    } else {
      set(out, std::move(full), v);
    }
  }
}

std::vector<std::string> split_key(const std::string& key, std::string_view delimiter) {
  std::vector<std::string> parts;
  if (delimiter.empty()) {
    // Every character boundary, both ends included.
    parts.emplace_back();
    std::size_t i = 0;
    while (i < key.size()) {
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(key[i]);
      if (lead >= 0xF0) {
        len = 4;
      } else if (lead >= 0xE0) {
        len = 3;
      } else if (lead >= 0xC0) {
        len = 2;
      }
      len = std::min(len, key.size() - i);
      parts.push_back(key.substr(i, len));
      i += len;
    }
    parts.emplace_back();
    return parts;
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t at = key.find(delimiter, from);
    if (at == std::string::npos) break;
    parts.push_back(key.substr(from, at - from));
    from = at + delimiter.size();
  }
  parts.push_back(key.substr(from));
  return parts;
}

Map unflatten(const Map& map, std::string_view delimiter) {
  Map out;
  for (const auto& [k, v] : map) {
    const std::vector<std::string> parts = split_key(k, delimiter);
    Map* at = &out;
    for (std::size_t i = 0; at != nullptr && i + 1 < parts.size(); ++i) {
      auto it = at->find(parts[i]);
      if (it == at->end()) it = at->emplace(parts[i], CypherValue::map({})).first;
      // Below an existing value that is not a map (null included) the entry is dropped.
      at = it->second.is(ValueKind::Map) ? &it->second.as_map() : nullptr;
    }
    if (at != nullptr) set(*at, parts.back(), v);
  }
  return out;
}

std::string_view delimiter_arg(std::span<const CypherValue> args) {
  const CypherValue* d = arg(args, 1);
  return d != nullptr && d->is(ValueKind::String) ? std::string_view(d->as_string()) : ".";
}

}  // namespace

CypherValue map_function(MapOp op, std::span<const CypherValue> args) {
  switch (op) {
    case MapOp::FromLists: {
      const List* keys = list_or_none(args, 0);
      const List* values = list_or_none(args, 1);
      if (keys == nullptr || values == nullptr) return CypherValue::null();
      Map out;
      set_lists(out, *keys, *values);
      return CypherValue::map(std::move(out));
    }
    case MapOp::FromPairs:
    case MapOp::FromValues:
    case MapOp::MergeList: {
      const List* list = list_arg(args, 0);
      if (list == nullptr) return CypherValue::null();
      Map out;
      if (op == MapOp::FromPairs) {
        set_pairs(out, *list);
      } else if (op == MapOp::FromValues) {
        set_alternating(out, *list);
      } else {
        for (const CypherValue& e : *list) {
          if (!e.is(ValueKind::Map)) continue;
          for (const auto& [k, v] : e.as_map()) set(out, k, v);
        }
      }
      return CypherValue::map(std::move(out));
    }
    case MapOp::GroupBy:
    case MapOp::GroupByMulti:
      return group_by(args, op == MapOp::GroupByMulti);
    default:
      break;
  }
  const Map* map = map_or_none(args, 0);
  if (map == nullptr) return CypherValue::null();
  switch (op) {
    case MapOp::Get: {
      const CypherValue* key = arg(args, 1);
      if (key == nullptr || !key->is(ValueKind::String)) return CypherValue::null();
      const auto it = map->find(key->as_string());
      if (it != map->end()) return it->second;
      if (args.size() >= 3) return args[2];
      key_missing(key->as_string());
    }
    case MapOp::MGet: {
      List out;
      for (auto& [k, v] : looked_up(*map, args)) out.push_back(std::move(v));
      return CypherValue::list(std::move(out));
    }
    case MapOp::Submap: {
      Map out;
      for (auto& [k, v] : looked_up(*map, args)) set(out, std::move(k), std::move(v));
      return CypherValue::map(std::move(out));
    }
    case MapOp::Values: {
      const List* keys = list_or_none(args, 1);
      const bool with_nulls = bool_arg(args, 2, false);
      List out;
      if (keys == nullptr) {
        for (const auto& [k, v] : *map) out.push_back(v);
        return CypherValue::list(std::move(out));
      }
      for (const CypherValue& key : *keys) {
        const auto it = map->find(value_to_string(key));
        if (it != map->end()) {
          out.push_back(it->second);
        } else if (with_nulls) {
          out.push_back(kNull);
        }
      }
      return CypherValue::list(std::move(out));
    }
    case MapOp::SortedProperties: {
      List out;
      for (const auto& [k, v] : *map) out.push_back(CypherValue::list({CypherValue::string(k), v}));
      return CypherValue::list(std::move(out));
    }
    case MapOp::SetEntry: {
      Map out = *map;
      const CypherValue* key = arg(args, 1);
      if (key != nullptr && key->is(ValueKind::String)) set(out, key->as_string(), arg_or_null(args, 2));
      return CypherValue::map(std::move(out));
    }
    case MapOp::SetLists: {
      Map out = *map;
      set_lists(out, list_or_empty(args, 1), list_or_empty(args, 2));
      return CypherValue::map(std::move(out));
    }
    case MapOp::SetPairs: {
      Map out = *map;
      set_pairs(out, list_or_empty(args, 1));
      return CypherValue::map(std::move(out));
    }
    case MapOp::SetValues: {
      Map out = *map;
      set_alternating(out, list_or_empty(args, 1));
      return CypherValue::map(std::move(out));
    }
    case MapOp::RemoveKey: {
      Map out = *map;
      const CypherValue* key = arg(args, 1);
      if (key != nullptr && key->is(ValueKind::String)) {
        if (const auto it = out.find(key->as_string()); it != out.end()) out.erase(it);
      }
      return CypherValue::map(std::move(out));
    }
    case MapOp::RemoveKeys: {
      Map out = *map;
      for (const CypherValue& key : list_or_empty(args, 1)) {
        if (const auto it = out.find(value_to_string(key)); it != out.end()) out.erase(it);
      }
      return CypherValue::map(std::move(out));
    }
    case MapOp::Clean: {
      std::vector<std::string> keys;
      for (const CypherValue& k : list_or_empty(args, 1)) keys.push_back(value_to_string(k));
      const List& values = list_or_empty(args, 2);
      Map out;
      for (const auto& [k, v] : *map) {
        if (v.is_null() || std::find(keys.begin(), keys.end(), k) != keys.end() ||
            contains_value(values, v)) {
          continue;
        }
        out.emplace_hint(out.end(), k, v);
      }
      return CypherValue::map(std::move(out));
    }
    case MapOp::Merge: {
      const Map* other = map_or_none(args, 1);
      if (other == nullptr) return CypherValue::null();
      Map out = *map;
      for (const auto& [k, v] : *other) set(out, k, v);
      return CypherValue::map(std::move(out));
    }
    case MapOp::UpdateTree: {
      Map out = *map;
      const CypherValue* key = arg(args, 1);
      if (key == nullptr || !key->is(ValueKind::String)) return CypherValue::map(std::move(out));
      std::vector<TreePair> pairs;
      for (const CypherValue& p : list_or_empty(args, 2)) {
        if (!p.is(ValueKind::List) || p.as_list().size() != 2) continue;
        if (!p.as_list()[1].is(ValueKind::Map)) continue;
        pairs.push_back({&p.as_list()[0], &p.as_list()[1].as_map()});
      }
      update_tree(out, key->as_string(), pairs);
      return CypherValue::map(std::move(out));
    }
    case MapOp::Flatten: {
      Map out;
      flatten_into(out, *map, "", delimiter_arg(args));
      return CypherValue::map(std::move(out));
    }
    case MapOp::Unflatten:
      return CypherValue::map(unflatten(*map, delimiter_arg(args)));
    default:
      return CypherValue::null();
  }
}

}  // namespace lumivale::apoc::functions
