// Snapshot diff: ids decide which entities came and went; for entities on both sides the
// property maps are compared key by key.
#include "tests/tck/side_effects.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <stdexcept>

namespace lumivale::tck {
namespace {

constexpr std::array<const char*, 8> kKeys = {"+nodes",         "-nodes",     "+relationships",
                                              "-relationships", "+labels",    "-labels",
                                              "+properties",    "-properties"};

// Counts (key, value) pairs of `from` that `to` lacks or holds with another value.
std::int64_t properties_gone(const TckMap& from, const TckMap& to) {
  std::int64_t n = 0;
  for (const auto& [key, value] : from) {
    auto it =
        std::lower_bound(to.begin(), to.end(), key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    if (it == to.end() || it->first != key || !tck_equal(value, it->second, ListOrder::kStrict))
      ++n;
  }
  return n;
}

template <class Entity>
void diff_entities(const std::map<std::uint64_t, Entity>& before,
                   const std::map<std::uint64_t, Entity>& after, std::int64_t& created,
                   std::int64_t& deleted, std::int64_t& props_added, std::int64_t& props_removed) {
  static const TckMap kNone;
  for (const auto& [id, entity] : before) {
    auto it = after.find(id);
    if (it == after.end()) ++deleted;
    props_removed +=
        properties_gone(entity.properties, it == after.end() ? kNone : it->second.properties);
  }
  for (const auto& [id, entity] : after) {
    auto it = before.find(id);
    if (it == before.end()) ++created;
    props_added +=
        properties_gone(entity.properties, it == before.end() ? kNone : it->second.properties);
  }
}

std::set<std::string> labels_in_use(const StoreSnapshot& snapshot) {
  std::set<std::string> labels;
  for (const auto& [id, node] : snapshot.nodes)
    labels.insert(node.labels.begin(), node.labels.end());
  return labels;
}

std::int64_t count_missing(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::int64_t n = 0;
  for (const std::string& s : from) n += in.count(s) == 0;
  return n;
}

}  // namespace

std::int64_t SideEffects::get(const std::string& key) const {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

bool SideEffects::operator==(const SideEffects& other) const {
  for (const char* key : kKeys)
    if (get(key) != other.get(key)) return false;
  return true;
}

SideEffects diff_snapshots(const StoreSnapshot& before, const StoreSnapshot& after) {
  std::int64_t nodes_created = 0, nodes_deleted = 0, rels_created = 0, rels_deleted = 0;
  std::int64_t props_added = 0, props_removed = 0;
  diff_entities(before.nodes, after.nodes, nodes_created, nodes_deleted, props_added,
                props_removed);
  diff_entities(before.relationships, after.relationships, rels_created, rels_deleted, props_added,
                props_removed);
  const auto labels_before = labels_in_use(before);
  const auto labels_after = labels_in_use(after);
  SideEffects effects;
  effects.counts = {{"+nodes", nodes_created},
                    {"-nodes", nodes_deleted},
                    {"+relationships", rels_created},
                    {"-relationships", rels_deleted},
                    {"+labels", count_missing(labels_after, labels_before)},
                    {"-labels", count_missing(labels_before, labels_after)},
                    {"+properties", props_added},
                    {"-properties", props_removed}};
  return effects;
}

SideEffects parse_side_effects(const std::vector<TableRow>& table, const std::string& file) {
  SideEffects effects;
  for (const TableRow& row : table) {
    const std::string where = file + ":" + std::to_string(row.line) + ": ";
    if (row.cells.size() != 2) throw std::runtime_error(where + "a side effect row needs 2 cells");
    const std::string& key = row.cells[0];
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
      throw std::runtime_error(where + "unknown side effect " + key);
    std::int64_t n = 0;
    const std::string& text = row.cells[1];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n < 0)
      throw std::runtime_error(where + "bad side effect count " + text);
    if (!effects.counts.emplace(key, n).second)
      throw std::runtime_error(where + "side effect " + key + " repeated");
  }
  return effects;
}

std::optional<std::string> compare_side_effects(const SideEffects& expected,
                                                const SideEffects& actual) {
  for (const char* key : kKeys) {
    if (expected.get(key) != actual.get(key)) {
      return std::string(key) + ": expected " + std::to_string(expected.get(key)) + ", got " +
             std::to_string(actual.get(key));
    }
  }
  return std::nullopt;
}

}  // namespace lumivale::tck
