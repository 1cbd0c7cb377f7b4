#include "server/http/routes/stream_to_file.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/storage/memory_limit.h"
#include "core/graph/property_value.h"
#include "platform/file.h"
#include "server/blocking.h"
#include "server/http/background_job.h"
#include "server/http/routes/query.h"
#include "server/log.h"

namespace lumivale::server::http {
namespace {

constexpr std::uint64_t kCheckEvery = 524'288;
constexpr std::uint64_t kLogEvery = 52'428'800;
// Small frames (HTTP/2 sends at most 16 KiB in one) are gathered up to this much per write, so a
// write costs one trip to the blocking pool per piece, not per frame.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}
FreeSpaceReader& free_space_reader() {
  static FreeSpaceReader reader;
  return reader;
}

std::optional<std::uint64_t> read_free_space(const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> lock(reader_mutex());
    if (free_space_reader()) return free_space_reader()(path);
  }
  return platform::free_disk_bytes(path);
}

spdlog::logger& log() { return logger(kRoutesTarget); }

std::uint64_t mb(std::uint64_t bytes) { return bytes >> 20; }

// The failure when the frame that brought the total to `total` crossed a check point: the working
// set over the limit (when there is one), or too little disk left under `disk_path`.
std::optional<std::string> watch(std::uint64_t total, std::size_t frame_length,
                                 const std::filesystem::path* disk_path) {
  if (total % kCheckEvery >= frame_length) return std::nullopt;
  if (const std::uint64_t limit = core::memory_limit(); limit != 0) {
    const std::uint64_t used = core::sample_working_set_now();
    if (used > limit) {
      return "memory limit exceeded during upload (" + std::to_string(mb(used)) + " MB used, " +
             std::to_string(mb(limit)) + " MB limit)";
    }
  }
  if (disk_path != nullptr) {
    if (const std::optional<std::uint64_t> free = read_free_space(disk_path->parent_path().empty()
                                                                      ? std::filesystem::path(".")
                                                                      : disk_path->parent_path());
        free && *free < kDiskReserve) {
      return "insufficient disk space during upload (" + std::to_string(mb(*free)) + " MB free)";
    }
  }
  return std::nullopt;
}

void log_progress(std::uint64_t total, std::uint64_t& last_logged_mb, std::uint64_t frames) {
  if (total / kLogEvery > last_logged_mb / 50) {
    log().info("upload: {} MB written, awaiting next frame (frame #{})", mb(total), frames);
    last_logged_mb = mb(total);
  }
}

std::string magic_text(const std::string& magic) {
  return core::is_valid_utf8(magic) ? magic : std::string("<binary>");
}

using FilePtr = std::shared_ptr<platform::File>;

using WriteJob = BackgroundJob<std::optional<std::string>>;

// Starts writing `bytes` on the pool; the job's result is the failure text, or none.
std::shared_ptr<WriteJob> start_write(boost::asio::any_io_executor executor, FilePtr file,
                                      std::string bytes) {
  auto job = [file, bytes = std::move(bytes)]() -> std::optional<std::string> {
    try {
      file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
    } catch (const std::system_error& e) {
      return "write error: " + e.code().message();
    }
    return std::nullopt;
  };
  return WriteJob::start(std::move(executor), std::move(job));
}

// The failure of the write in flight, if any; none is in flight afterwards.
boost::asio::awaitable<std::optional<std::string>> finish_write(std::shared_ptr<WriteJob>& job) {
  if (!job) co_return std::nullopt;
  std::shared_ptr<WriteJob> running = std::move(job);
  std::optional<std::string> failed = co_await running->result();
  co_return failed;
}

boost::asio::awaitable<void> close_file(FilePtr file) {
  auto job = [file] {
    try {
      file->close();
    } catch (const std::exception&) {
    }
  };
  co_await run_blocking(std::move(job));
}

}  // namespace

void set_free_space_reader_for_testing(FreeSpaceReader reader) {
  std::lock_guard<std::mutex> lock(reader_mutex());
  free_space_reader() = std::move(reader);
}

boost::asio::awaitable<StreamResult> stream_to_file(std::optional<std::string> expected_magic,
                                                    std::filesystem::path path, BodyStream& body,
                                                    CreateMode mode) {
  StreamResult result;
  log().info("stream_to_file: creating {}", path.string());
  auto create = [path, mode]() -> std::pair<FilePtr, std::string> {
    try {
      return {std::make_shared<platform::File>(platform::File::open(
                  path, mode == CreateMode::kNewOnly ? platform::OpenMode::kCreateNew
                                                     : platform::OpenMode::kTruncate)),
              std::string()};
    } catch (const std::system_error& e) {
      return {nullptr, "failed to create file: " + e.code().message()};
    }
  };
  // Named, not bound: clang 14 refuses structured bindings captured by the lambdas below.
  std::pair<FilePtr, std::string> created = co_await run_blocking(std::move(create));
  const FilePtr file = std::move(created.first);
  if (!file) {
    result.error = std::move(created.second);
    co_return result;
  }
  log().info("stream_to_file: file created, awaiting first frame");

  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  // One piece is written while the next is gathered: reading and writing overlap.
  std::shared_ptr<WriteJob> in_flight;
  std::uint64_t frames = 0;
  std::uint64_t last_logged_mb = 0;
  bool data_seen = false;
  bool magic_pending = expected_magic.has_value() && !expected_magic->empty();
  std::string held;     // the first bytes, until the magic can be checked
  std::string pending;  // checked bytes not yet written
  std::string failure;
  for (;;) {
    BodyFrame frame = co_await body.next();
    ++frames;
    if (frame.kind == BodyFrame::Kind::kEnd) break;
    if (frame.kind == BodyFrame::Kind::kError) {
      failure = "stream error: " + frame.error;
      break;
    }
    if (frame.kind == BodyFrame::Kind::kTrailers) continue;
    data_seen = true;
    const std::size_t length = frame.data.size();
    std::string bytes = std::move(frame.data);
    if (magic_pending) {
      held += bytes;
      if (held.size() < expected_magic->size()) {
        result.bytes += length;
        continue;
      }
      if (held.compare(0, expected_magic->size(), *expected_magic) != 0) {
        failure = "invalid file — missing expected magic header (" + magic_text(*expected_magic) +
                  ")";
        break;
      }
      magic_pending = false;
      bytes = std::move(held);
      held.clear();
    }
    if (pending.empty() && bytes.size() >= kWritePiece) {
      pending = std::move(bytes);
    } else {
      pending += bytes;
    }
    if (pending.size() >= kWritePiece) {
      std::optional<std::string> failed = co_await finish_write(in_flight);
      if (failed) {
        failure = std::move(*failed);
        break;
      }
      in_flight = start_write(executor, file, std::move(pending));
      pending.clear();
    }
    result.bytes += length;
    log_progress(result.bytes, last_logged_mb, frames);
    if (std::optional<std::string> stop = watch(result.bytes, length, &path)) {
      failure = std::move(*stop);
      break;
    }
  }
  // Nothing may still write once the file is flushed or closed.
  if (std::optional<std::string> failed = co_await finish_write(in_flight);
      failed && failure.empty()) {
    failure = std::move(*failed);
  }
  if (failure.empty() && !pending.empty()) {
    in_flight = start_write(executor, file, std::move(pending));
    if (std::optional<std::string> failed = co_await finish_write(in_flight)) {
      failure = std::move(*failed);
    }
  }
  if (failure.empty()) {
    if (!data_seen) {
      failure = "empty request body — no data received";
    } else if (magic_pending) {
      failure = "file too small — expected at least " + std::to_string(expected_magic->size()) +
                " bytes";
    }
  }
  if (failure.empty()) {
    log().info("upload fsync starting ({} MB)", mb(result.bytes));
    auto flush = [file]() -> std::optional<std::string> {
      try {
        file->sync();
      } catch (const std::system_error& e) {
        return "fsync error: " + e.code().message();
      }
      return std::nullopt;
    };
    std::optional<std::string> failed = co_await run_blocking(std::move(flush));
    if (failed) failure = std::move(*failed);
  }
  co_await close_file(file);
  if (!failure.empty()) {
    result.error = std::move(failure);
    co_return result;
  }
  log().info("upload fsync complete");
  co_return result;
}

boost::asio::awaitable<GatheredBody> gather_body(BodyStream& body) {
  GatheredBody out;
  std::uint64_t frames = 0;
  std::uint64_t last_logged_mb = 0;
  for (;;) {
    BodyFrame frame = co_await body.next();
    ++frames;
    if (frame.kind == BodyFrame::Kind::kEnd) break;
    if (frame.kind == BodyFrame::Kind::kError) {
      out.error = "upload stream error: " + frame.error;
      co_return out;
    }
    if (frame.kind == BodyFrame::Kind::kTrailers) continue;
    out.bytes += frame.data;
    log_progress(out.bytes.size(), last_logged_mb, frames);
    if (std::optional<std::string> stop = watch(out.bytes.size(), frame.data.size(), nullptr)) {
      out.error = std::move(*stop);
      co_return out;
    }
  }
  co_return out;
}

}  // namespace lumivale::server::http
