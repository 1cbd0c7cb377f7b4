#include "core/storage/rlog/segment.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/io_error.h"
#include "platform/clock.h"

namespace lumivale::core {
namespace {

std::atomic<std::uint64_t> g_test_segment_size{0};

constexpr std::array<std::uint8_t, 4> kMagic{'L', 'M', 'R', 'L'};

std::uint64_t now_ns() {
  const std::int64_t ns = platform::wall_clock_ns();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The number after ".rlog.": an optional "+", then digits, fitting 64 bits.
bool is_seq_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::filesystem::path RlogLocation::segment_path(std::uint64_t seq) const {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(seq));
  return dir / (stem + ".rlog." + digits);
}

void set_rlog_segment_size_for_testing(std::uint64_t size) { g_test_segment_size.store(size); }

RlogLocation rlog_location(const std::filesystem::path& db_path) {
  if (db_path.empty() || db_path == db_path.root_path()) {
    throw GraphError(GraphError::InvalidFormat{"rlog: lmvb path has no parent directory"});
  }
  if (!db_path.has_filename()) {
    throw GraphError(GraphError::InvalidFormat{"rlog: lmvb path has no valid filename"});
  }
  std::filesystem::path dir = db_path.parent_path();
  if (dir.empty()) {
    if (db_path.has_root_path()) {
      throw GraphError(GraphError::InvalidFormat{"rlog: lmvb path has no parent directory"});
    }
    dir = ".";
  }
  const std::uint64_t test_size = g_test_segment_size.load();
  return RlogLocation{dir, db_path.filename().string(),
                      test_size != 0 ? test_size : kDefaultSegmentSize};
}

std::vector<std::filesystem::path> list_segments(const std::filesystem::path& dir,
                                                 const std::string& stem) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  const std::string prefix = stem + ".rlog.";
  std::vector<std::filesystem::path> out;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) throw GraphError(GraphError::Io{ec});
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) throw GraphError(GraphError::Io{ec});
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        is_seq_text(std::string_view(name).substr(prefix.size()))) {
      out.push_back(it->path());
    }
  }
  if (ec) throw GraphError(GraphError::Io{ec});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

SegmentHeader SegmentHeader::fresh(std::uint64_t seq, std::uint64_t base_lsn) {
  SegmentHeader h;
  h.seq = seq;
  h.base_lsn = base_lsn;
  h.created_unix_nanos = now_ns();
  std::uint64_t state = now_ns();
  h.segment_id = {splitmix64(state), splitmix64(state)};
  return h;
}

std::array<std::uint8_t, kSegmentHeaderSize> SegmentHeader::encode() const {
  std::array<std::uint8_t, kSegmentHeaderSize> out{};
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  store_u32(out.data() + 4, 1);
  store_u64(out.data() + 8, seq);
  store_u64(out.data() + 16, base_lsn);
  store_u64(out.data() + 24, created_unix_nanos);
  store_u64(out.data() + 32, own_size);
  store_u64(out.data() + 40, segment_id[0]);
  store_u64(out.data() + 48, segment_id[1]);
  store_u32(out.data() + 56, crc32(std::span<const std::uint8_t>(out.data(), 56)));
  return out;
}

SegmentHeader SegmentHeader::decode(std::span<const std::uint8_t, kSegmentHeaderSize> b) {
  if (!std::equal(kMagic.begin(), kMagic.end(), b.begin())) {
    throw GraphError(GraphError::InvalidFormat{
        "rlog segment: bad magic, expected LMRL, got [" + std::to_string(b[0]) + ", " +
        std::to_string(b[1]) + ", " + std::to_string(b[2]) + ", " + std::to_string(b[3]) + "]"});
  }
  const std::uint32_t version = load_u32(b.data() + 4);
  if (version != 1) throw GraphError(GraphError::UnsupportedVersion{version});
  if (load_u32(b.data() + 56) != crc32(b.first(56))) {
    throw GraphError(GraphError::HeaderChecksumMismatch{});
  }
  SegmentHeader h;
  h.seq = load_u64(b.data() + 8);
  h.base_lsn = load_u64(b.data() + 16);
  h.created_unix_nanos = load_u64(b.data() + 24);
  h.own_size = load_u64(b.data() + 32);
  h.segment_id = {load_u64(b.data() + 40), load_u64(b.data() + 48)};
  return h;
}

SegmentFile read_segment_header(const std::filesystem::path& path) {
  SegmentFile out;
  std::array<std::uint8_t, kSegmentHeaderSize> bytes{};
  with_io_errors([&] {
    out.file = platform::File::open(path, platform::OpenMode::kRead);
    out.file.read_exact_at(0, std::as_writable_bytes(std::span(bytes)));
  });
  out.header = SegmentHeader::decode(bytes);
  out.length = with_io_errors([&] { return out.file.size(); });
  return out;
}

Segment Segment::create(const std::filesystem::path& path, const SegmentHeader& header,
                        std::uint64_t capacity) {
  if (capacity < kMinSegmentSize) {
    throw GraphError(GraphError::InvalidFormat{"rlog segment: capacity " +
                                               std::to_string(capacity) + " below minimum " +
                                               std::to_string(kMinSegmentSize)});
  }
  return with_io_errors([&] {
    platform::File file = platform::File::open(path, platform::OpenMode::kCreateNew);
    file.allocate(capacity);
    const auto bytes = header.encode();
    file.write_all_at(0, std::as_bytes(std::span(bytes)));
    return Segment(path, std::move(file), header, 0, capacity);
  });
}

Segment Segment::open_at(const std::filesystem::path& path, std::uint64_t write_offset) {
  platform::File file =
      with_io_errors([&] { return platform::File::open(path, platform::OpenMode::kReadWrite); });
  std::array<std::uint8_t, kSegmentHeaderSize> bytes{};
  with_io_errors([&] { file.read_exact_at(0, std::as_writable_bytes(std::span(bytes))); });
  const SegmentHeader header = SegmentHeader::decode(bytes);
  const std::uint64_t capacity = with_io_errors([&] { return file.size(); });
  if (capacity < kSegmentHeaderSize || write_offset > capacity - kSegmentHeaderSize) {
    throw GraphError(GraphError::InvalidFormat{
        "rlog segment: seed_write_offset " + std::to_string(write_offset) + " > capacity " +
        std::to_string(capacity < kSegmentHeaderSize ? 0 : capacity - kSegmentHeaderSize)});
  }
  return Segment(path, std::move(file), header, write_offset, capacity);
}

std::uint64_t Segment::append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > space_left()) {
    throw GraphError(
        GraphError::InvalidFormat{"rlog segment: append " + std::to_string(bytes.size()) +
                                  " bytes won't fit in remaining " + std::to_string(space_left())});
  }
  with_io_errors(
      [&] { file_.write_all_at(kSegmentHeaderSize + write_offset_, std::as_bytes(bytes)); });
  const std::uint64_t lsn = header_.base_lsn + write_offset_;
  write_offset_ += bytes.size();
  return lsn;
}

std::uint64_t Segment::append_parts(std::span<const std::span<const std::uint8_t>> parts) {
  std::uint64_t total = 0;
  for (const auto& part : parts) total += part.size();
  if (total > space_left()) {
    throw GraphError(GraphError::InvalidFormat{"rlog segment: append " + std::to_string(total) +
                                               " bytes won't fit in remaining " +
                                               std::to_string(space_left())});
  }
  with_io_errors([&] {
    std::uint64_t at = kSegmentHeaderSize + write_offset_;
    for (const auto& part : parts) {
      file_.write_all_at(at, std::as_bytes(part));
      at += part.size();
    }
  });
  const std::uint64_t lsn = header_.base_lsn + write_offset_;
  write_offset_ += total;
  return lsn;
}

}  // namespace lumivale::core
