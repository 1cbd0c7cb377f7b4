// lumi-inspect file FILE.lmvb: the header fields with their checksum status, per page kind the
// pages, live and tombstoned slots and free bytes, every page whose checksum fails, and the sizes
// of the meta page's sections. Reads the file through a read-only mapping and never writes it;
// any failed check makes the exit code 1 after everything readable has been shown.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/file_header.h"
#include "core/storage/page.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"
#include "platform/mapped_file.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

using core::kHeaderSize;
using core::kPageSize;

constexpr std::array<const char*, core::kMetaSectionCount> kSectionNames = {
    "names",          "property indexes",  "statistics",    "constraints", "relationship indexes",
    "vector indexes", "full-text indexes", "point indexes", "text indexes"};

const char* kind_name(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "NodeRecords";
    case 2:
      return "EdgeRecords";
    case 3:
      return "Meta";
    case 4:
      return "Free";
    case 5:
      return "UserCatalog";
    default:
      return "Unknown";
  }
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

struct KindStats {
  std::uint64_t pages = 0;
  std::uint64_t live = 0;
  std::uint64_t tombstoned = 0;
  std::uint64_t free_bytes = 0;
};

struct Section {
  std::string state;  // "absent", "tombstoned", "ok" or an error text
  std::uint64_t record_bytes = 0;
  std::uint64_t payload_bytes = 0;
};

void inspect_file(const std::string& path_text) {
  const std::filesystem::path path(path_text);
  platform::MappedFile map;
  try {
    map = platform::MappedFile::open(path);
  } catch (const std::system_error& e) {
    throw Failure{"cannot read " + path_text + ": " + e.code().message(), 1};
  }
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(map.bytes().data()), map.bytes().size());
  const bool json = json_output();
  bool failed = false;

  if (bytes.size() < kHeaderSize) throw Failure{"invalid format: file too small", 1};
  const std::uint32_t version = core::load_u32(bytes.data() + 4);
  std::string header_status = "ok";
  core::FileHeader header;
  try {
    header = core::check_file_header(bytes.first(kHeaderSize));
  } catch (const core::GraphError& e) {
    header_status = e.what();
    failed = true;
  }
  if (header_status != "ok" && version >= 1 && version <= core::kFormatVersion) {
    // Show what the fields say even though the checksum disagrees.
    header.page_count = core::load_u64(bytes.data() + 8);
    header.meta_page = core::load_u64(bytes.data() + 16);
    header.reserved = core::load_u32(bytes.data() + 24);
    if (version >= 3) header.generation = core::load_u64(bytes.data() + 32);
    if (version >= 5) header.catalog_page = core::load_u64(bytes.data() + 44);
    if (version >= 6) header.checkpoint_lsn = core::load_u64(bytes.data() + 52);
  }
  const std::uint64_t present = (bytes.size() - kHeaderSize) / kPageSize;
  const std::uint64_t readable = std::min<std::uint64_t>(header.page_count, present);

  if (json) {
    std::cout << "{\"file\":";
    write_json_string(std::cout, path_text);
    std::cout << ",\"size\":" << bytes.size() << ",\"version\":" << version << ",\"header_crc\":";
    write_json_string(std::cout, header_status);
    std::cout << ",\"page_count\":" << header.page_count << ",\"meta_page\":" << header.meta_page
              << ",\"reserved\":" << header.reserved << ",\"generation\":" << header.generation
              << ",\"catalog_page\":" << header.catalog_page
              << ",\"checkpoint_lsn\":" << header.checkpoint_lsn << "}\n";
  } else {
    std::cout << "file " << path_text << " (" << bytes.size() << " bytes)\n"
              << "version " << version << "\n"
              << "header crc " << header_status << "\n"
              << "page_count " << header.page_count << "\n"
              << "meta_page " << header.meta_page << "\n"
              << "reserved " << header.reserved << "\n"
              << "generation " << header.generation << "\n"
              << "catalog_page " << header.catalog_page << "\n"
              << "checkpoint_lsn " << header.checkpoint_lsn << "\n";
  }
  if (header_status != "ok" && (version < 1 || version > core::kFormatVersion)) {
    throw Failure{header_status, 1};
  }

  std::map<std::uint8_t, KindStats> kinds;
  std::uint64_t crc_failures = 0;
  auto page_ptr = std::make_unique<core::Page>();
  core::Page& page = *page_ptr;
  // Pages already checked are handed back as the walk goes on, so a file larger than the memory
  // can be checked and the walk stays a few pieces resident.
  constexpr std::uint64_t kReleasePiece = std::uint64_t{64} << 20;
  std::uint64_t released_to = 0;
  for (std::uint64_t i = 0; i < readable; ++i) {
    const std::uint64_t at = kHeaderSize + i * kPageSize;
    if (at - released_to >= kReleasePiece) {
      map.drop_resident(released_to, at - released_to);
      released_to = at;
    }
    const auto src = bytes.subspan(at, kPageSize);
    std::copy(src.begin(), src.end(), page.begin());
    const std::uint32_t stored = core::page_stored_crc(page);
    const std::uint32_t actual = core::page_checksum(page);
    if (stored != actual) {
      ++crc_failures;
      if (json) {
        std::cout << "{\"checksum_mismatch\":" << i << ",\"expected\":\"" << hex8(stored)
                  << "\",\"actual\":\"" << hex8(actual) << "\"}\n";
      } else {
        std::cout << "checksum mismatch on page " << i << ": expected " << hex8(stored) << ", got "
                  << hex8(actual) << "\n";
      }
    }
    KindStats& k = kinds[core::page_kind(page)];
    ++k.pages;
    const std::size_t live = core::page_live_slots(page);
    const std::size_t slots =
        std::min<std::size_t>(core::page_slot_count(page), core::kMaxSlotsPerPage);
    k.live += live;
    k.tombstoned += slots - live;
    k.free_bytes += core::page_free_space(page);
  }
  if (crc_failures > 0) failed = true;
  const std::uint64_t missing = header.page_count - readable;
  if (missing > 0) failed = true;

  for (const auto& [kind, k] : kinds) {
    if (json) {
      std::cout << "{\"kind\":" << int{kind} << ",\"name\":\"" << kind_name(kind)
                << "\",\"pages\":" << k.pages << ",\"live_slots\":" << k.live
                << ",\"tombstoned_slots\":" << k.tombstoned << ",\"free_bytes\":" << k.free_bytes
                << "}\n";
    } else {
      std::cout << "kind " << int{kind} << " " << kind_name(kind) << ": " << k.pages << " pages, "
                << k.live << " live slots, " << k.tombstoned << " tombstoned slots, "
                << k.free_bytes << " free bytes\n";
    }
  }
  if (json) {
    std::cout << "{\"pages_read\":" << readable << ",\"pages_missing\":" << missing
              << ",\"checksum_failures\":" << crc_failures << "}\n";
  } else {
    std::cout << "pages read " << readable << ", missing " << missing << ", checksum failures "
              << crc_failures << "\n";
  }

  if (header.meta_page < readable) {
    const auto src = bytes.subspan(kHeaderSize + header.meta_page * kPageSize, kPageSize);
    std::copy(src.begin(), src.end(), page.begin());
    const std::uint16_t slot_count = core::page_slot_count(page);
    std::vector<std::uint8_t> scratch;
    for (std::uint16_t s = 0; s < core::kMetaSectionCount; ++s) {
      Section sec;
      if (s >= slot_count) {
        sec.state = "absent";
      } else {
        try {
          const auto record = core::read_record(page, header.meta_page, s);
          sec.record_bytes = record.size();
          sec.payload_bytes = core::decode_record_view(record, scratch).size();
          sec.state = "ok";
        } catch (const core::GraphError& e) {
          sec.state = e.get_if<core::GraphError::SlotTombstoned>() ? "tombstoned" : e.what();
        }
      }
      if (json) {
        std::cout << "{\"meta_section\":" << s << ",\"name\":\"" << kSectionNames[s]
                  << "\",\"state\":";
        write_json_string(std::cout, sec.state);
        std::cout << ",\"record_bytes\":" << sec.record_bytes
                  << ",\"payload_bytes\":" << sec.payload_bytes << "}\n";
      } else if (sec.state == "ok") {
        std::cout << "meta section " << s << " " << kSectionNames[s] << ": " << sec.record_bytes
                  << " record bytes, " << sec.payload_bytes << " payload bytes\n";
      } else {
        std::cout << "meta section " << s << " " << kSectionNames[s] << ": " << sec.state << "\n";
      }
    }
  } else if (!json) {
    std::cout << "meta page " << header.meta_page << " not found\n";
  }

  if (failed) {
    throw Failure{header_status != "ok" ? header_status
                  : missing > 0         ? "page " + std::to_string(readable) + " not found"
                                        : std::to_string(crc_failures) + " checksum failures",
                  1};
  }
}

const Registration reg("file", "Show a database file's header, pages, slots and meta sections",
                       [](CLI::App& sub) {
                         auto path = std::make_shared<std::string>();
                         sub.add_option("file", *path, "Database file (.lmvb)")->required();
                         sub.callback([path] { inspect_file(*path); });
                       });

}  // namespace
}  // namespace lumivale::tools
