#include "core/storage/rlog/log_manifest.h"

#include <array>
#include <system_error>

#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/io_error.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'L', 'M', 'R', 'M'};
constexpr std::size_t kManifestSize = 32;

std::filesystem::path temp_path(const RlogLocation& location) {
  return location.dir / (location.stem + ".rlog.manifest.tmp");
}

}  // namespace

std::filesystem::path log_manifest_path(const RlogLocation& location) {
  return location.dir / (location.stem + ".rlog.manifest");
}

void write_log_manifest(const RlogLocation& location, const LogManifest& manifest) {
  std::array<std::uint8_t, kManifestSize> bytes{};
  std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
  store_u32(bytes.data() + 4, 1);
  store_u64(bytes.data() + 8, manifest.seq);
  store_u64(bytes.data() + 16, manifest.base_lsn);
  store_u32(bytes.data() + 24, crc32(std::span<const std::uint8_t>(bytes.data(), 24)));
  const std::filesystem::path temp = temp_path(location);
  with_io_errors([&] {
    {
      platform::File file = platform::File::open(temp, platform::OpenMode::kTruncate);
      file.write_all_at(0, std::as_bytes(std::span(bytes)));
      file.sync_data();
    }
    platform::rename_file(temp, log_manifest_path(location));
  });
}

std::optional<LogManifest> read_log_manifest(const RlogLocation& location) {
  try {
    platform::File file =
        platform::File::open(log_manifest_path(location), platform::OpenMode::kRead);
    if (file.size() != kManifestSize) return std::nullopt;
    std::array<std::uint8_t, kManifestSize> bytes{};
    file.read_exact_at(0, std::as_writable_bytes(std::span(bytes)));
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
        load_u32(bytes.data() + 4) != 1 ||
        load_u32(bytes.data() + 24) != crc32(std::span<const std::uint8_t>(bytes.data(), 24))) {
      return std::nullopt;
    }
    return LogManifest{load_u64(bytes.data() + 8), load_u64(bytes.data() + 16)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void remove_log_manifest(const RlogLocation& location) {
  std::error_code ec;
  platform::remove_file(log_manifest_path(location), ec);
  platform::remove_file(temp_path(location), ec);
}

}  // namespace lumivale::core
