#include "core/storage/record_placement.h"

#include "core/graph/graph_error.h"
#include "core/storage/record_codec.h"

namespace lumivale::core {
namespace {

bool fits(const Page& page, std::size_t len) {
  return page_free_space(page) >= len + kSlotEntrySize;
}

RecordLocation insert_into(PageFile& pf, std::uint64_t id, std::span<const std::uint8_t> record,
                           std::optional<std::uint64_t>& hint) {
  const std::uint16_t slot = insert_record(pf.page_mut(id), record);
  hint = id;
  return RecordLocation{id, slot};
}

}  // namespace

void check_record_size(std::span<const std::uint8_t> record) {
  if (record.size() > kMaxRecordSize) {
    throw GraphError(GraphError::RecordTooLarge{record.size(), kMaxRecordSize});
  }
}

RecordLocation append_record(PageFile& pf, std::span<const std::uint8_t> record, PageKind kind,
                             std::optional<std::uint64_t>& hint) {
  if (hint && *hint < pf.page_count() && fits(pf.page(*hint), record.size())) {
    return insert_into(pf, *hint, record, hint);
  }
  return insert_into(pf, pf.allocate_page(kind), record, hint);
}

RecordLocation place_record(PageFile& pf, std::span<const std::uint8_t> record, PageKind kind,
                            std::optional<std::uint64_t>& hint) {
  if (hint && *hint < pf.page_count() && fits(pf.page(*hint), record.size())) {
    return insert_into(pf, *hint, record, hint);
  }
  // The hint, when there is one, has just been found too full: skipping it or not finds the same.
  if (const std::optional<std::uint64_t> id =
          pf.first_page_with_room(kind, record.size() + kSlotEntrySize)) {
    return insert_into(pf, *id, record, hint);
  }
  return insert_into(pf, pf.allocate_page(kind), record, hint);
}

void retire_location(PageFile& pf, RecordLocation loc, std::optional<std::uint64_t>& node_hint,
                     std::optional<std::uint64_t>& edge_hint) {
  Page& page = pf.page_mut(loc.page_id);
  tombstone_record(page, loc.page_id, loc.slot);
  if (page_live_slots(page) == 0) {
    pf.free_page(loc.page_id);
    if (node_hint == loc.page_id) node_hint.reset();
    if (edge_hint == loc.page_id) edge_hint.reset();
  }
}

void fill_meta_page(Page& page, const std::array<std::vector<std::uint8_t>, 9>& sections) {
  std::vector<std::uint8_t> record;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    encode_record_into(sections[s], record);
    if (s == 0) check_record_size(record);
    insert_record(page, record);
  }
}

void fill_catalog_page(Page& page, std::span<const std::uint8_t> catalogue) {
  insert_record(page, encode_record(catalogue));
}

std::uint64_t write_meta_page(PageFile& pf,
                              const std::array<std::vector<std::uint8_t>, 9>& sections) {
  const std::uint64_t id = pf.allocate_page(PageKind::kMeta);
  fill_meta_page(pf.page_mut(id), sections);
  pf.set_meta_page(id);
  return id;
}

std::uint64_t write_catalog_page(PageFile& pf, std::span<const std::uint8_t> catalogue) {
  const std::uint64_t id = pf.allocate_page(PageKind::kUserCatalog);
  fill_catalog_page(pf.page_mut(id), catalogue);
  pf.set_catalog_page(id);
  return id;
}

}  // namespace lumivale::core
