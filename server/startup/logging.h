// Setting up the server's logging: the line format, the outputs (standard output, the daily log
// file written by a background thread, the buffer of recent lines) and the resolution of level
// and directory for a console run and for a service run.
#pragma once

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace lumivale::server::startup {

// The variable that holds filter directives overriding the level text when all of them are valid.
inline constexpr char kLogFilterVariable[] = "LUMIVALE_LOG";

// Appends one line: "2026-03-13T08:15:02.123456Z  INFO target: message\n", the level in colour
// when `colour`.
void format_log_line(const spdlog::details::log_msg& msg, bool colour, std::string& out);

// "lumivale.log.YYYY-MM-DD" files in one directory, switched at each UTC midnight.
class RollingLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Opens (creating it and, if needed, the directory) today's file for appending. Throws
  // std::runtime_error "initializing rolling file appender failed: <reason>".
  explicit RollingLogFile(std::filesystem::path dir, Clock clock = {});
  RollingLogFile(const RollingLogFile&) = delete;
  RollingLogFile& operator=(const RollingLogFile&) = delete;

  // Writes, first switching to the new day's file when midnight has passed; when that file cannot
  // be opened, says so on standard error and keeps writing to the old one.
  void write(std::string_view text);
  const std::filesystem::path& current_path() const { return path_; }

  static std::string file_name_for(std::chrono::system_clock::time_point t);

 private:
  void open_for(std::chrono::system_clock::time_point now);

  std::filesystem::path dir_;
  Clock clock_;
  std::filesystem::path path_;
  platform::File file_;
  std::chrono::system_clock::time_point next_switch_;
};

struct LogQueue;

// Queues formatted lines for the writer thread; never waits: a line that finds the queue full is
// dropped and counted.
class LogWriter {
 public:
  explicit LogWriter(std::shared_ptr<LogQueue> queue) : queue_(std::move(queue)) {}
  // False when the line was dropped.
  bool write(std::string_view line);
  std::uint64_t dropped() const;

 private:
  std::shared_ptr<LogQueue> queue_;
};

// Owner of the writer thread. Destroying it asks the thread to stop (waiting at most 100 ms for
// room in the queue), then waits at most one second for everything queued before to be written.
class LogWriterGuard {
 public:
  explicit LogWriterGuard(std::shared_ptr<LogQueue> queue) : queue_(std::move(queue)) {}
  ~LogWriterGuard();
  LogWriterGuard(LogWriterGuard&& other) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&&) = delete;
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;

 private:
  std::shared_ptr<LogQueue> queue_;
};

inline constexpr std::size_t kLogQueueCapacity = 128000;

struct StartedLogWriter {
  std::shared_ptr<LogWriter> writer;
  LogWriterGuard guard;
};
StartedLogWriter start_log_writer(std::unique_ptr<RollingLogFile> file,
                                  std::size_t capacity = kLogQueueCapacity);

// The recent-line buffer: the last 10,000 lines logged (without escapes), oldest first.
inline constexpr std::size_t kRecentLogLines = 10000;
void append_log_lines(std::string_view text);
std::vector<std::string> recent_log_lines();

// Output sinks over the pieces above.
spdlog::sink_ptr make_stdout_sink(bool colour);

// Whether standard output takes colour: only a terminal, and never with NO_COLOR set.
bool terminal_colour();
// The log file (through `writer`, when given) and, with `recent_lines`, the recent-line buffer,
// fed from one formatting of each event.
spdlog::sink_ptr make_plain_sink(std::shared_ptr<LogWriter> writer, bool recent_lines);

// Resolves the console run's level text (option, else LUMIVALE_LOG_LEVEL, else "info") and
// directory (option, else LUMIVALE_LOG_DIR), builds the filter (LUMIVALE_LOG wins when valid;
// "ignoring" lines on standard error), and installs standard output (coloured unless NO_COLOR is
// non-empty), the recent-line buffer and, with a directory, the daily file. Returns the writer's
// guard when there is a file. An uncreatable directory prints "Failed to create log directory
// `D`: reason" and ends the process with status 1.
std::optional<LogWriterGuard> init_logging(const std::optional<std::string>& log_level,
                                           const std::optional<std::string>& log_dir);

// The directory the daily log files go to when one was named (option or LUMIVALE_LOG_DIR), as
// an absolute path; none before logging starts or without one.
std::optional<std::filesystem::path> named_log_directory();

// The service run: file only, in LUMIVALE_LOG_DIR or else beside the executable, level "info"
// unless LUMIVALE_LOG holds valid directives.
LogWriterGuard init_service_logging();

}  // namespace lumivale::server::startup
