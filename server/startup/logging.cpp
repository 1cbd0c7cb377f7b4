#include "server/startup/logging.h"

#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"
#include "server/log.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

using std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SS" of a UTC time, into a 20-byte buffer.
void utc_seconds_text(system_clock::time_point t, char* out, std::size_t size) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(t - days)};
  std::snprintf(out, size, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
}

const char* level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    default:
      return "ERROR";
  }
}

const char* level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\x1b[35m";
    case spdlog::level::debug:
      return "\x1b[34m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
  }
}

}  // namespace

void format_log_line(const spdlog::details::log_msg& msg, bool colour, std::string& out) {
  // The seconds part changes rarely: each thread keeps the last one it wrote.
  thread_local std::int64_t cached_second = -1;
  thread_local char cached_text[32];
  const auto since = msg.time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  if (seconds.count() != cached_second) {
    utc_seconds_text(system_clock::time_point(seconds), cached_text, sizeof cached_text);
    cached_second = seconds.count();
  }
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06dZ ", static_cast<int>(micros));
  out.append(cached_text);
  out.append(frac);
  if (colour) out.append(level_colour(msg.level));
  out.append(level_text(msg.level));
  if (colour) out.append("\x1b[0m");
  out.push_back(' ');
  out.append(msg.logger_name.data(), msg.logger_name.size());
  out.append(": ");
  out.append(msg.payload.data(), msg.payload.size());
  out.push_back('\n');
}

// ---- daily file

std::string RollingLogFile::file_name_for(system_clock::time_point t) {
  char buf[32];
  utc_seconds_text(t, buf, sizeof buf);
  return "lumivale.log." + std::string(buf, 10);
}

RollingLogFile::RollingLogFile(std::filesystem::path dir, Clock clock)
    : dir_(std::move(dir)),
      clock_(clock ? std::move(clock) : Clock([] { return system_clock::now(); })) {
  try {
    open_for(clock_());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("initializing rolling file appender failed: ") + e.what());
  }
}

void RollingLogFile::open_for(system_clock::time_point now) {
  const auto path = dir_ / file_name_for(now);
  platform::File file;
  try {
    file = platform::File::open(path, platform::OpenMode::kAppend);
  } catch (const std::system_error&) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw std::runtime_error("failed to create log directory: " + ec.message());
    try {
      file = platform::File::open(path, platform::OpenMode::kAppend);
    } catch (const std::system_error& e) {
      throw std::runtime_error("failed to create log file: " + e.code().message());
    }
  }
  file_ = std::move(file);
  path_ = path;
  next_switch_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
}

void RollingLogFile::write(std::string_view text) {
  const auto now = clock_();
  if (now >= next_switch_) {
    try {
      open_for(now);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Couldn't create writer for logs: %s\n", e.what());
      next_switch_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
    }
  }
  file_.write_all(std::as_bytes(std::span(text.data(), text.size())));
}

// ---- background writer

// Lines reach the file within this period, or sooner when this many are queued.
constexpr auto kWriterPeriod = std::chrono::milliseconds(5);
constexpr std::size_t kWakeWriterAt = 4096;

struct LogQueue {
  std::mutex mutex;
  std::condition_variable work;  // the writer waits for lines or the stop
  std::condition_variable room;  // the guard waits for room for its stop message
  std::condition_variable done;  // the guard waits for the writer to finish
  // The queued lines, one after the other in one buffer (no allocation per line once it has
  // grown), and how many there are.
  std::string text;
  std::size_t count = 0;
  std::size_t capacity = kLogQueueCapacity;
  bool writer_waiting = false;
  bool stop = false;
  bool finished = false;
  std::atomic<std::uint64_t> dropped{0};
};

bool LogWriter::write(std::string_view line) {
  LogQueue& q = *queue_;
  std::unique_lock lock(q.mutex);
  if (q.count >= q.capacity || q.stop) {
    q.dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  q.text.append(line);
  ++q.count;
  // The writer wakes on its own every few milliseconds; a wake-up costs the emitting thread a
  // system call, so it is asked for only when the queue fills up.
  const bool wake = q.writer_waiting && q.count >= std::min(kWakeWriterAt, q.capacity / 2 + 1);
  lock.unlock();
  if (wake) q.work.notify_one();
  return true;
}

std::uint64_t LogWriter::dropped() const { return queue_->dropped.load(std::memory_order_relaxed); }

StartedLogWriter start_log_writer(std::unique_ptr<RollingLogFile> file, std::size_t capacity) {
  auto queue = std::make_shared<LogQueue>();
  queue->capacity = capacity;
  std::thread([queue, file = std::move(file)] {
    std::string buffer;
    for (;;) {
      {
        std::unique_lock lock(queue->mutex);
        queue->writer_waiting = true;
        queue->work.wait_for(lock, kWriterPeriod,
                             [&] { return queue->count >= kWakeWriterAt || queue->stop; });
        queue->writer_waiting = false;
        if (queue->count == 0) {
          if (!queue->stop) continue;
          queue->finished = true;
          queue->done.notify_all();
          return;
        }
        buffer.clear();
        buffer.swap(queue->text);
        queue->count = 0;
      }
      queue->room.notify_all();
      try {
        file->write(buffer);
      } catch (const std::exception&) {
        // A failed write loses these lines only; the next batch tries again.
      }
    }
  }).detach();
  return StartedLogWriter{std::make_shared<LogWriter>(queue), LogWriterGuard(queue)};
}

LogWriterGuard::~LogWriterGuard() {
  if (!queue_) return;
  LogQueue& q = *queue_;
  std::unique_lock lock(q.mutex);
  if (!q.room.wait_for(lock, std::chrono::milliseconds(100),
                       [&] { return q.count < q.capacity; })) {
    std::printf("Failed to send shutdown signal to logging worker. Error: the queue is full\n");
    return;
  }
  q.stop = true;
  q.work.notify_one();
  q.done.wait_for(lock, std::chrono::seconds(1), [&] { return q.finished; });
}

// ---- recent lines

namespace {
struct RecentLines {
  std::mutex mutex;
  // A ring of kRecentLogLines texts, reused in place so that a full buffer allocates nothing.
  std::vector<std::string> ring = std::vector<std::string>(kRecentLogLines);
  std::size_t next = 0;  // where the next line goes
  std::size_t size = 0;
};
RecentLines& recent() {
  static RecentLines* r = new RecentLines();
  return *r;
}
}  // namespace

void append_log_lines(std::string_view text) {
  RecentLines& r = recent();
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r' ||
                              piece.back() == '\v' || piece.back() == '\f')) {
      piece.remove_suffix(1);
    }
    if (piece.empty()) continue;
    std::lock_guard lock(r.mutex);
    r.ring[r.next].assign(piece);
    r.next = (r.next + 1) % kRecentLogLines;
    if (r.size < kRecentLogLines) ++r.size;
  }
}

std::vector<std::string> recent_log_lines() {
  RecentLines& r = recent();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  out.reserve(r.size);
  const std::size_t first = (r.next + kRecentLogLines - r.size) % kRecentLogLines;
  for (std::size_t i = 0; i < r.size; ++i) out.push_back(r.ring[(first + i) % kRecentLogLines]);
  return out;
}

// ---- sinks

namespace {

// Formats on the emitting thread into a per-thread buffer; the subclass decides where it goes.
class LineSink : public spdlog::sinks::sink {
 public:
  explicit LineSink(bool colour) : colour_(colour) {}
  void log(const spdlog::details::log_msg& msg) override {
    thread_local std::string line;
    line.clear();
    format_log_line(msg, colour_, line);
    deliver(line);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 protected:
  virtual void deliver(const std::string& line) = 0;

 private:
  bool colour_;
};

class StdoutSink final : public LineSink {
 public:
  using LineSink::LineSink;

 protected:
  void deliver(const std::string& line) override {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// The outputs without colour (the log file's queue and the recent-line buffer) share one
// formatting of each event.
class PlainSink final : public LineSink {
 public:
  PlainSink(std::shared_ptr<LogWriter> writer, bool recent)
      : LineSink(false), writer_(std::move(writer)), recent_(recent) {}

 protected:
  void deliver(const std::string& line) override {
    if (writer_) writer_->write(line);
    if (recent_) append_log_lines(line);
  }

 private:
  std::shared_ptr<LogWriter> writer_;
  bool recent_;
};

}  // namespace

spdlog::sink_ptr make_stdout_sink(bool colour) { return std::make_shared<StdoutSink>(colour); }
spdlog::sink_ptr make_plain_sink(std::shared_ptr<LogWriter> writer, bool recent_lines) {
  return std::make_shared<PlainSink>(std::move(writer), recent_lines);
}

// ---- set-up

namespace {

std::optional<std::string> utf8_env(const char* name) {
  auto v = platform::environment_variable(name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

LogFilter build_filter(const std::string& level_text) {
  if (auto v = utf8_env(kLogFilterVariable); v && LogFilter::is_valid(*v)) {
    return LogFilter::parse(*v, nullptr);
  }
  std::vector<std::string> ignored;
  LogFilter filter = LogFilter::parse(level_text, &ignored);
  for (const auto& line : ignored) std::fprintf(stderr, "%s\n", line.c_str());
  return filter;
}

}  // namespace

bool terminal_colour() {
  // A file or a pipe gets plain text: escape codes there only garble what reads it.
  if (!platform::stdout_is_terminal()) return false;
  const auto no_color = platform::environment_variable("NO_COLOR");
  return !no_color || no_color->empty();
}

namespace {

std::mutex& named_dir_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& named_dir() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

void remember_log_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(dir, ec).lexically_normal();
  std::lock_guard lock(named_dir_mutex());
  named_dir() = ec ? dir : full;
}

}  // namespace

std::optional<std::filesystem::path> named_log_directory() {
  std::lock_guard lock(named_dir_mutex());
  return named_dir();
}

std::optional<LogWriterGuard> init_logging(const std::optional<std::string>& log_level,
                                           const std::optional<std::string>& log_dir) {
  const std::string level =
      log_level ? *log_level : utf8_env("LUMIVALE_LOG_LEVEL").value_or("info");
  const std::optional<std::string> dir = log_dir ? log_dir : utf8_env("LUMIVALE_LOG_DIR");
  LogFilter filter = build_filter(level);
  const bool colour = terminal_colour();
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<LogWriter> writer;
  std::optional<LogWriterGuard> guard;
  if (dir) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
      std::fprintf(stderr, "Failed to create log directory `%s`: %s\n", dir->c_str(),
                   ec.message().c_str());
      std::exit(1);
    }
    remember_log_directory(*dir);
    std::unique_ptr<RollingLogFile> file;
    try {
      file = std::make_unique<RollingLogFile>(*dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(101);
    }
    auto started = start_log_writer(std::move(file));
    writer = started.writer;
    guard.emplace(std::move(started.guard));
  }
  sinks.push_back(make_stdout_sink(colour));
  sinks.push_back(make_plain_sink(writer, true));
  install_log_outputs(std::move(sinks), std::move(filter));
  return guard;
}

LogWriterGuard init_service_logging() {
  std::filesystem::path dir;
  if (auto v = utf8_env("LUMIVALE_LOG_DIR")) {
    dir = *v;
    remember_log_directory(dir);
  } else if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    dir = exe->parent_path();
  } else {
    dir = ".";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows when the file is opened
  std::unique_ptr<RollingLogFile> file;
  try {
    file = std::make_unique<RollingLogFile>(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(101);
  }
  auto started = start_log_writer(std::move(file));
  install_log_outputs({make_plain_sink(started.writer, false)}, build_filter("info"));
  return std::move(started.guard);
}

}  // namespace lumivale::server::startup
