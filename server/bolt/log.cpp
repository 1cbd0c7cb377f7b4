#include "server/bolt/log.h"

#include <spdlog/spdlog.h>

#include "server/log.h"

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
  const auto l = to_spdlog(level);
  return server::logger(kServerTarget).should_log(l) ||
         server::logger(kConnectionTarget).should_log(l);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  // Each target has its own logger, so the line names it and the filter decides per target.
  spdlog::logger& logger = server::logger(target);
  const auto l = to_spdlog(level);
  if (!logger.should_log(l)) return;
  logger.log(l, "{}", message);
}

}  // namespace lumivale::server::bolt
