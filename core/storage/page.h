// One 16 KiB slotted page of a database file: a 64-byte header (id, kind, slot directory bounds,
// generation, CRC), a slot directory growing up from byte 64 and records growing down from the
// end. Slots are never reused or compacted: a record keeps its slot number for the page's life.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivale::core {

inline constexpr std::size_t kPageSize = 16384;
inline constexpr std::size_t kPageHeaderSize = 64;
inline constexpr std::size_t kSlotEntrySize = 4;
// The largest record an empty page takes: the page less its header and one slot entry.
inline constexpr std::size_t kMaxRecordSize = kPageSize - kPageHeaderSize - kSlotEntrySize;
// As many slots as an empty page has room for with zero-length records.
inline constexpr std::size_t kMaxSlotsPerPage = (kPageSize - kPageHeaderSize) / kSlotEntrySize;
inline constexpr std::uint16_t kTombstoneOffset = 0xFFFF;

enum class PageKind : std::uint8_t {
  kNodeRecords = 1,
  kEdgeRecords = 2,
  kMeta = 3,
  kFree = 4,
  kUserCatalog = 5,
};

using Page = std::array<std::uint8_t, kPageSize>;

// Header fields of a page.
std::uint64_t page_id(const Page& page);
std::uint8_t page_kind(const Page& page);
std::uint16_t page_slot_count(const Page& page);
std::uint16_t page_free_start(const Page& page);
std::uint16_t page_free_end(const Page& page);
std::uint64_t page_generation(const Page& page);
std::uint32_t page_stored_crc(const Page& page);
void set_page_generation(Page& page, std::uint64_t generation);

// Free bytes between the slot directory and the records, 0 when the two overlap. Bounds that a
// damaged page holds outside the page count as no free space, so inserting never writes outside.
std::size_t page_free_space(const Page& page);

struct SlotEntry {
  std::uint16_t offset;
  std::uint16_t length;
  bool tombstoned() const { return offset == kTombstoneOffset; }
};
// The slot entry `slot` (below the slot count and inside the page; the caller checks).
SlotEntry page_slot(const Page& page, std::uint16_t slot);
// Number of slots that are not tombstoned.
std::size_t page_live_slots(const Page& page);

// Zeroes the page and writes its id and kind with an empty slot directory.
void init_page(Page& page, std::uint64_t id, PageKind kind);

// CRC-32 of the page without the four CRC bytes at 40..43.
std::uint32_t page_checksum(const Page& page);
// Recomputes the page's CRC and stores it at byte 40.
void update_page_checksum(Page& page);

// Stores `record` in a new slot and returns its number; PageFull (page unchanged) when the record
// and its slot entry do not fit the free space.
std::uint16_t insert_record(Page& page, std::span<const std::uint8_t> record);

// The bytes of slot `slot`, a view into the page. PageNotFound (with the page id) for a slot at
// or beyond the slot count, SlotTombstoned for a tombstoned one, InvalidFormat for a slot or
// record that reaches beyond the page. `page_no` names the page in errors.
std::span<const std::uint8_t> read_record(const Page& page, std::uint64_t page_no,
                                          std::uint16_t slot);

// Marks slot `slot` as tombstoned, keeping its length; the record's bytes become dead space.
// PageNotFound for a slot at or beyond the slot count.
void tombstone_record(Page& page, std::uint64_t page_no, std::uint16_t slot);

}  // namespace lumivale::core
