#include "algorithms/framework/registry.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "algorithms/framework/runner_table.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

struct CatalogueParamRow {
  std::string_view name;
  ParamType type;
  bool has_default;
  std::string_view default_text;
  std::string_view description;
  bool advanced;
  bool required;
};

struct CatalogueEntryRow {
  std::string_view name;
  std::string_view display_name;
  std::string_view description;
  AlgorithmCategory category;
  OutputKind output_kind;
  std::string_view stream_columns;  // comma-separated, empty for none
  std::string_view stats_columns;
  std::string_view write_columns;
  std::size_t first_param;
  std::size_t param_count;
};

#include "algorithms/framework/catalogue_table.inc"

std::vector<std::string_view> split_columns(std::string_view list) {
  std::vector<std::string_view> columns;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    columns.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return columns;
}

// The default's text read as its setting's type; the table holds only texts the types accept.
CypherValue default_value(const CatalogueParamRow& row) {
  if (!row.has_default) return CypherValue::null();
  switch (row.type) {
    case ParamType::Bool:
      return CypherValue::boolean(row.default_text == "true");
    case ParamType::Integer: {
      std::int64_t value = 0;
      std::from_chars(row.default_text.data(), row.default_text.data() + row.default_text.size(),
                      value);
      return CypherValue::integer(value);
    }
    case ParamType::Float:
      return CypherValue::floating(std::strtod(std::string(row.default_text).c_str(), nullptr));
    default:
      return CypherValue::string(std::string(row.default_text));
  }
}

thread_local std::optional<AlgorithmRegistry> tls_registry;

}  // namespace

void AlgorithmRegistry::insert(std::shared_ptr<const AlgorithmEntry> entry) {
  std::string key(entry->name);
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

std::shared_ptr<const AlgorithmEntry> AlgorithmRegistry::lookup(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const AlgorithmEntry>> AlgorithmRegistry::entries() const {
  std::vector<std::shared_ptr<const AlgorithmEntry>> all;
  all.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) all.push_back(entry);
  return all;
}

std::vector<std::shared_ptr<const AlgorithmEntry>> build_catalogue_entries() {
  std::vector<std::shared_ptr<const AlgorithmEntry>> built;
  built.reserve(kCatalogueEntryCount);
  for (const CatalogueEntryRow& row : kCatalogueEntries) {
    auto entry = std::make_shared<AlgorithmEntry>();
    entry->name = row.name;
    entry->display_name = row.display_name;
    entry->description = row.description;
    entry->category = row.category;
    entry->output_kind = row.output_kind;
    entry->stability = Stability::Beta;
    entry->parameters.reserve(row.param_count);
    for (std::size_t i = 0; i < row.param_count; ++i) {
      const CatalogueParamRow& p = kCatalogueParams[row.first_param + i];
      entry->parameters.push_back(
          ParamSpec{p.name, p.type, default_value(p), p.description, p.advanced, p.required});
    }
    entry->stream_columns = split_columns(row.stream_columns);
    entry->stats_columns = split_columns(row.stats_columns);
    entry->write_columns = split_columns(row.write_columns);
    entry->runners = runner_set_for(*entry);
    built.push_back(std::move(entry));
  }
  return built;
}

AlgorithmRegistry& algorithm_registry() {
  ensure_algorithm_registry();
  return *tls_registry;
}

void ensure_algorithm_registry() {
  if (tls_registry) return;
  AlgorithmRegistry registry;
  for (auto& entry : build_catalogue_entries()) registry.insert(std::move(entry));
  tls_registry.emplace(std::move(registry));
}

}  // namespace lumivale::algorithms
