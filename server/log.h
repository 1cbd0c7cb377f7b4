// The server's logging facility as every part of the server uses it: one spdlog logger per target
// (the emitting module's path, such as "lumivale_server::startup"), sharing the outputs and the
// level filter that start-up installs. Before start-up installs them, events go nowhere.
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumivale::server {

// The directives in force: a level for every target, or for the targets that begin with a given
// prefix; among the directives that match a target, the longest prefix decides, and a target
// no directive matches logs nothing.
class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
  };

  LogFilter() = default;
  explicit LogFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Parses comma-separated directives ("info", "lumivale_server=debug", levels by name in any
  // case or 0-5). A piece that does not parse is left out and described in `ignored` as
  // "ignoring `piece`: reason". With no directive left, the filter is "error".
  static LogFilter parse(std::string_view text, std::vector<std::string>* ignored);
  // True when every piece parses and at least one directive results.
  static bool is_valid(std::string_view text);

  spdlog::level::level_enum level_for(std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// The logger of a target; created on first use with the installed outputs and the filter's level
// for that target. Safe from any thread; callers may keep the reference for the process's life.
spdlog::logger& logger(std::string_view target);

// Replaces the outputs and the filter of every logger, present and future, and makes the library's
// default logger (target "lumivale_server") write to the same outputs, so that records written
// through spdlog's plain functions are captured too.
void install_log_outputs(std::vector<spdlog::sink_ptr> sinks, LogFilter filter);

}  // namespace lumivale::server
