// The writer of streamed uploads: a request body written into a file while it arrives, its first
// bytes checked against a file type's magic, the process's memory use and the target's free disk
// space watched on the way, progress logged, and the file flushed to stable storage at the end.
// It never removes the file: on failure it closes it and the caller removes what it created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "server/asio.h"
#include "server/http/request.h"

namespace lumivale::server::http {

enum class CreateMode {
  kNewOnly,           // fails when something is at the path
  kCreateOrTruncate,  // an existing file is emptied
};

// The bytes written, or the failure text (`error` non-empty).
struct StreamResult {
  std::uint64_t bytes = 0;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The database file's magic, for `expected_magic`.
inline constexpr std::string_view kDatabaseMagic = "LMVB";
// Below this much free space on the target's file system an upload stops: the open databases'
// logs and saves need the room.
inline constexpr std::uint64_t kDiskReserve = std::uint64_t{256} << 20;

// Writes `body` into `path`. Frames are written on the blocking pool; the caller's coroutine
// suspends only for frames and for those writes. Logs to the HTTP routes' target.
boost::asio::awaitable<StreamResult> stream_to_file(std::optional<std::string> expected_magic,
                                                    std::filesystem::path path, BodyStream& body,
                                                    CreateMode mode);

// Gathers `body` in memory under the same memory and progress watch (no disk check); an empty
// body is no failure here. Failures: "upload stream error: …", "memory limit exceeded during
// upload …".
struct GatheredBody {
  std::string bytes;
  std::string error;
};
boost::asio::awaitable<GatheredBody> gather_body(BodyStream& body);

// Test hook: replaces the free-space reading (empty restores the real one).
using FreeSpaceReader = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
void set_free_space_reader_for_testing(FreeSpaceReader reader);

}  // namespace lumivale::server::http
