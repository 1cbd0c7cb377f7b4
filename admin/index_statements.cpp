#include "admin/index_statements.h"

#include <algorithm>
#include <set>

#include "core/graph/graph_store.h"
#include "cypher/unicode_text.h"

namespace lumivale::admin {
namespace {

bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string index_name(std::string_view prefix, std::string_view label, std::string_view key) {
  return std::string(prefix) + cypher::unicode_lower(label) + "_" + cypher::unicode_lower(key);
}

}  // namespace

std::string quote_name(std::string_view name) {
  if (plain_identifier(name)) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string index_statement(std::string_view index_name, std::string_view label,
                            std::string_view key) {
  return "CREATE INDEX " + quote_name(index_name) + " FOR (n:" + quote_name(label) + ") ON (n." +
         quote_name(key) + ")";
}

std::vector<std::string> build_index_statements(const std::vector<std::string>& values) {
  std::vector<std::string> statements;
  for (const std::string& value : values) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view label = std::string_view(value).substr(0, colon);
    const std::string_view key = std::string_view(value).substr(colon + 1);
    statements.push_back(index_statement(index_name("idx_", label, key), label, key));
  }
  return statements;
}

std::vector<std::pair<std::string, std::string>> node_label_key_pairs(
    const core::GraphStore& store) {
  // Ids first: most nodes of a script share a few label and key sets.
  std::set<std::pair<std::uint32_t, std::uint32_t>> ids;
  for (const std::uint64_t id : store.all_node_ids()) {
    const core::NodeRecord* node = store.find_node(id);
    if (node == nullptr || node->labels.empty()) continue;
    const auto keys = node->properties.keys();
    for (const std::uint32_t label : node->labels) {
      for (const std::uint32_t key : keys) ids.emplace(label, key);
    }
  }
  const core::Interner& names = store.interner();
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& [label, key] : ids) {
    pairs.emplace(std::string(names.name(label)), std::string(names.name(key)));
  }
  return {pairs.begin(), pairs.end()};
}

std::string automatic_index_statement(std::string_view label, std::string_view key) {
  return index_statement(index_name("auto_", label, key), label, key);
}

}  // namespace lumivale::admin
