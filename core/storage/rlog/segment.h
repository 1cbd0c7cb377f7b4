// Redo-log segment files: where a database's log lives (beside its file, named
// "<file name>.rlog.<seq>"), listing them, the 64-byte checksummed header, and the preallocated
// segment a writer appends records to.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace lumivale::core {

inline constexpr std::uint64_t kSegmentHeaderSize = 64;
inline constexpr std::uint64_t kDefaultSegmentSize = 33554432;
inline constexpr std::uint64_t kMinSegmentSize = 65536;

struct RlogLocation {
  std::filesystem::path dir;
  std::string stem;  // the database file's name, extension included
  std::uint64_t segment_size = kDefaultSegmentSize;

  // "<dir>/<stem>.rlog.<seq, ten digits at least>".
  std::filesystem::path segment_path(std::uint64_t seq) const;
};

// Tests only: the segment size of every location formed from now on (0 restores the default), so
// that commits roll often. Never below 65,536 in a working log.
void set_rlog_segment_size_for_testing(std::uint64_t size);

// The log location of the database file at `db_path`. Throws InvalidFormat when the path has no
// parent directory or no file name.
RlogLocation rlog_location(const std::filesystem::path& db_path);

// The segment files of `stem` in `dir`, ascending by name; empty when `dir` cannot be read.
// Throws Io when listing fails midway.
std::vector<std::filesystem::path> list_segments(const std::filesystem::path& dir,
                                                 const std::string& stem);

struct SegmentHeader {
  std::uint64_t seq = 0;
  std::uint64_t base_lsn = 0;
  std::uint64_t created_unix_nanos = 0;
  // The preallocated file length of a segment made larger than the location's segment size for a
  // batch that does not fit one; 0 (the bytes every other segment has there) for the location's
  // size, so segments of the usual size keep the bytes they always had.
  std::uint64_t own_size = 0;
  std::array<std::uint64_t, 2> segment_id{};

  // The length the file was preallocated to under `location_size`.
  std::uint64_t preallocated(std::uint64_t location_size) const {
    return own_size != 0 ? own_size : location_size;
  }

  // A header stamped with the current time and a fresh id.
  static SegmentHeader fresh(std::uint64_t seq, std::uint64_t base_lsn);
  std::array<std::uint8_t, kSegmentHeaderSize> encode() const;
  // Checks magic, version and CRC; throws InvalidFormat, UnsupportedVersion or
  // HeaderChecksumMismatch.
  static SegmentHeader decode(std::span<const std::uint8_t, kSegmentHeaderSize> bytes);
};

struct SegmentFile {
  platform::File file;  // open for reading
  SegmentHeader header;
  std::uint64_t length = 0;
};

// Opens a segment and checks its header. Throws GraphError (Io for a short file).
SegmentFile read_segment_header(const std::filesystem::path& path);

// A segment open for appending. Dropping it closes the file without flushing.
class Segment {
 public:
  // Creates the file exclusively, preallocates `capacity` bytes and writes the header. Throws
  // InvalidFormat for a capacity below 65,536, Io otherwise; a created file stays on disk.
  static Segment create(const std::filesystem::path& path, const SegmentHeader& header,
                        std::uint64_t capacity);
  // Reopens an existing segment for appending at `write_offset` bytes after the header.
  static Segment open_at(const std::filesystem::path& path, std::uint64_t write_offset);

  // Writes `bytes` after the records written so far and returns the LSN of their first byte.
  // Throws InvalidFormat when they do not fit, Io when the write fails (the offset then stays).
  std::uint64_t append(std::span<const std::uint8_t> bytes);
  // The same for bytes given in parts, written back to back; the write position moves only once
  // every part is written.
  std::uint64_t append_parts(std::span<const std::span<const std::uint8_t>> parts);

  const std::filesystem::path& path() const { return path_; }
  const SegmentHeader& header() const { return header_; }
  std::uint64_t write_offset() const { return write_offset_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t space_left() const { return capacity_ - kSegmentHeaderSize - write_offset_; }
  platform::File& file() { return file_; }

 private:
  Segment(std::filesystem::path path, platform::File file, SegmentHeader header,
          std::uint64_t write_offset, std::uint64_t capacity)
      : path_(std::move(path)),
        file_(std::move(file)),
        header_(header),
        write_offset_(write_offset),
        capacity_(capacity) {}

  std::filesystem::path path_;
  platform::File file_;
  SegmentHeader header_;
  std::uint64_t write_offset_ = 0;
  std::uint64_t capacity_ = 0;
};

}  // namespace lumivale::core
