// Where records go in a page file: appending in encounter order (full writes), placing into the
// first page with room (checkpoints), retiring a record's old location, and the meta page that
// holds the nine snapshot sections.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/record_location.h"
#include "core/storage/page.h"
#include "core/storage/page_file.h"

namespace lumivale::core {

// Fails with RecordTooLarge {size, 16316} when `record` cannot fit even an empty page.
void check_record_size(std::span<const std::uint8_t> record);

// Inserts into the hint page when it has room, else into a newly allocated page of `kind`; the
// hint then names the page used. The record must pass check_record_size.
RecordLocation append_record(PageFile& pf, std::span<const std::uint8_t> record, PageKind kind,
                             std::optional<std::uint64_t>& hint);

// Inserts into the hint page when it has room, else into the first page of `kind` (by id) with
// room, else into an allocated page (the most recently freed first); the hint then names the page
// used. The record must pass check_record_size.
RecordLocation place_record(PageFile& pf, std::span<const std::uint8_t> record, PageKind kind,
                            std::optional<std::uint64_t>& hint);

// Tombstones the record at `loc`; a page left without live records becomes a free page and a
// hint naming it is cleared. PageNotFound when the page or slot does not exist.
void retire_location(PageFile& pf, RecordLocation loc, std::optional<std::uint64_t>& node_hint,
                     std::optional<std::uint64_t>& edge_hint);

// Stores the nine section payloads in slots 0 to 8 of the initialised meta page `page`, with the
// errors of write_meta_page.
void fill_meta_page(Page& page, const std::array<std::vector<std::uint8_t>, 9>& sections);
// Stores `catalogue` in slot 0 of the initialised page `page`; PageFull when it does not fit.
void fill_catalog_page(Page& page, std::span<const std::uint8_t> catalogue);

// Allocates a meta page and stores the nine section payloads in slots 0 to 8 through the record
// codec; sets the file's meta_page. RecordTooLarge when section 0 exceeds a page, PageFull when a
// section does not fit what is left of the page.
std::uint64_t write_meta_page(PageFile& pf,
                              const std::array<std::vector<std::uint8_t>, 9>& sections);

// Allocates a catalogue page holding `catalogue` in slot 0 and sets catalog_page; PageFull when it
// does not fit.
std::uint64_t write_catalog_page(PageFile& pf, std::span<const std::uint8_t> catalogue);

}  // namespace lumivale::core
