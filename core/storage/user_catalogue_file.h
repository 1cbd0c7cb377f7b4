// Stores the server's user catalogue in the catalogue page of an existing database file, in place
// and through the page journal, so that a crash leaves the old catalogue or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace lumivale::core {

// Writes `catalogue` as slot 0 of the file's catalogue page (a new page at the end when the file
// has none) and updates the header; generation and checkpoint position stay. The caller holds
// the file's lock, and no PageFile of the file may be flushed afterwards without reopening it.
// Fails with Io, the header errors of the file format, or PageFull when the catalogue does not
// fit a page.
void write_user_catalogue(const std::filesystem::path& db_path,
                          std::span<const std::uint8_t> catalogue);

}  // namespace lumivale::core
