#include "core/storage/page.h"

#include <algorithm>
#include <string>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kIdAt = 0;
constexpr std::size_t kKindAt = 8;
constexpr std::size_t kSlotCountAt = 10;
constexpr std::size_t kFreeStartAt = 12;
constexpr std::size_t kFreeEndAt = 14;
constexpr std::size_t kGenerationAt = 16;
constexpr std::size_t kCrcAt = 40;

std::size_t slot_entry_at(std::uint16_t slot) { return kPageHeaderSize + kSlotEntrySize * slot; }

[[noreturn]] void slot_beyond_page(std::uint64_t page_no, std::uint16_t slot) {
  throw GraphError(GraphError::InvalidFormat{"slot " + std::to_string(slot) + " on page " +
                                             std::to_string(page_no) + " reaches beyond the page"});
}

}  // namespace

std::uint64_t page_id(const Page& page) { return load_u64(page.data() + kIdAt); }
std::uint8_t page_kind(const Page& page) { return page[kKindAt]; }
std::uint16_t page_slot_count(const Page& page) { return load_u16(page.data() + kSlotCountAt); }
std::uint16_t page_free_start(const Page& page) { return load_u16(page.data() + kFreeStartAt); }
std::uint16_t page_free_end(const Page& page) { return load_u16(page.data() + kFreeEndAt); }
std::uint64_t page_generation(const Page& page) { return load_u64(page.data() + kGenerationAt); }
std::uint32_t page_stored_crc(const Page& page) { return load_u32(page.data() + kCrcAt); }

void set_page_generation(Page& page, std::uint64_t generation) {
  store_u64(page.data() + kGenerationAt, generation);
}

std::size_t page_free_space(const Page& page) {
  // The directory's true end follows from the slot count; a free_start claiming less would let
  // a record overwrite slot entries.
  const std::size_t start = std::max<std::size_t>(
      page_free_start(page), slot_entry_at(0) + kSlotEntrySize * page_slot_count(page));
  const std::size_t end = std::min<std::size_t>(page_free_end(page), kPageSize);
  return end > start ? end - start : 0;
}

SlotEntry page_slot(const Page& page, std::uint16_t slot) {
  const std::uint8_t* e = page.data() + slot_entry_at(slot);
  return SlotEntry{load_u16(e), load_u16(e + 2)};
}

std::size_t page_live_slots(const Page& page) {
  const std::size_t count =
      std::min<std::size_t>(page_slot_count(page), (kPageSize - kPageHeaderSize) / kSlotEntrySize);
  std::size_t live = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!page_slot(page, static_cast<std::uint16_t>(i)).tombstoned()) ++live;
  }
  return live;
}

void init_page(Page& page, std::uint64_t id, PageKind kind) {
  page.fill(0);
  store_u64(page.data() + kIdAt, id);
  page[kKindAt] = static_cast<std::uint8_t>(kind);
  store_u16(page.data() + kSlotCountAt, 0);
  store_u16(page.data() + kFreeStartAt, static_cast<std::uint16_t>(kPageHeaderSize));
  store_u16(page.data() + kFreeEndAt, static_cast<std::uint16_t>(kPageSize));
}

std::uint32_t page_checksum(const Page& page) {
  std::span<const std::uint8_t> all(page);
  std::uint32_t crc = crc32(all.first(kCrcAt));
  return crc32(all.subspan(kCrcAt + 4), crc);
}

void update_page_checksum(Page& page) { store_u32(page.data() + kCrcAt, page_checksum(page)); }

std::uint16_t insert_record(Page& page, std::span<const std::uint8_t> record) {
  const std::uint64_t id = page_id(page);
  if (record.size() + kSlotEntrySize > page_free_space(page)) {
    throw GraphError(GraphError::PageFull{id});
  }
  const std::uint16_t slot = page_slot_count(page);
  const std::size_t end = std::min<std::size_t>(page_free_end(page), kPageSize);
  const std::size_t offset = end - record.size();
  std::copy(record.begin(), record.end(), page.begin() + static_cast<std::ptrdiff_t>(offset));
  store_u16(page.data() + kFreeEndAt, static_cast<std::uint16_t>(offset));
  std::uint8_t* e = page.data() + slot_entry_at(slot);
  store_u16(e, static_cast<std::uint16_t>(offset));
  store_u16(e + 2, static_cast<std::uint16_t>(record.size()));
  store_u16(page.data() + kSlotCountAt, static_cast<std::uint16_t>(slot + 1));
  store_u16(page.data() + kFreeStartAt, static_cast<std::uint16_t>(slot_entry_at(slot + 1)));
  return slot;
}

std::span<const std::uint8_t> read_record(const Page& page, std::uint64_t page_no,
                                          std::uint16_t slot) {
  if (slot >= page_slot_count(page)) throw GraphError(GraphError::PageNotFound{page_no});
  if (slot_entry_at(slot) + kSlotEntrySize > kPageSize) slot_beyond_page(page_no, slot);
  const SlotEntry entry = page_slot(page, slot);
  if (entry.tombstoned()) throw GraphError(GraphError::SlotTombstoned{page_no, slot});
  if (std::size_t{entry.offset} + entry.length > kPageSize) slot_beyond_page(page_no, slot);
  return std::span<const std::uint8_t>(page).subspan(entry.offset, entry.length);
}

void tombstone_record(Page& page, std::uint64_t page_no, std::uint16_t slot) {
  if (slot >= page_slot_count(page)) throw GraphError(GraphError::PageNotFound{page_no});
  if (slot_entry_at(slot) + kSlotEntrySize > kPageSize) slot_beyond_page(page_no, slot);
  store_u16(page.data() + slot_entry_at(slot), kTombstoneOffset);
}

}  // namespace lumivale::core
