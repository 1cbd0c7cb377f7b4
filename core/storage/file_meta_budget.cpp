// The database file's budget for a store: record and meta-page sizes as the file encodes them.
#include <utility>

#include "core/graph/meta_budget.h"
#include "core/storage/meta_sections.h"
#include "core/storage/snapshot_records.h"

namespace lumivale::core {
namespace {

class FileMetaBudget final : public MetaBudget {
 public:
  void check_node_record(std::uint64_t id, std::span<const std::uint32_t> labels,
                         std::span<const std::uint8_t> properties,
                         std::uint16_t property_count) const override {
    check_node_record_fits(id, labels, properties, property_count);
  }
  void check_edge_record(std::uint64_t id, std::uint32_t edge_type, std::uint64_t source,
                         std::uint64_t target, std::span<const std::uint8_t> properties,
                         std::uint16_t property_count) const override {
    check_edge_record_fits(id, edge_type, source, target, properties, property_count);
  }
  std::uint64_t name_bytes(std::string_view name) const override {
    return archived_name_bytes(name);
  }
  bool names_surely_fit(std::uint64_t total_name_bytes) const override {
    return section0_record_bound(total_name_bytes) <= kNameTableCapacity;
  }
  void check_names(std::span<const std::string_view> names,
                   std::string_view new_name) const override {
    check_name_table_fits(names, new_name);
  }
  void check_meta(const GraphStore& graph, const MetaAddition& extra) const override {
    check_meta_page_fits(graph, extra);
  }
  std::shared_ptr<const GraphStatistics> fit_statistics(const GraphStore& graph,
                                                        GraphStatistics stats) const override {
    return fit_statistics_to_meta_page(graph, std::move(stats));
  }
};

}  // namespace

const MetaBudget& file_meta_budget() {
  static const FileMetaBudget budget;
  return budget;
}

}  // namespace lumivale::core
