#include "server/bolt/log.h"

#include <spdlog/spdlog.h>

namespace lumivale::server::bolt {

namespace {
spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return spdlog::level::trace;
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warn:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}
}  // namespace

bool log_enabled(LogLevel level) {
  return spdlog::default_logger_raw()->should_log(to_spdlog(level));
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  spdlog::logger* logger = spdlog::default_logger_raw();
  const auto l = to_spdlog(level);
  if (!logger->should_log(l)) return;
  logger->log(l, "{}: {}", target, message);
}

}  // namespace lumivale::server::bolt
