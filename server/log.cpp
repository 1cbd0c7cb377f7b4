#include "server/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lumivale::server {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  LogFilter filter{{{"", spdlog::level::off}}};
  // Loggers live as long as the process: callers keep references to them.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

constexpr char kLevelError[] =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  using L = spdlog::level::level_enum;
  if (lower == "off" || lower == "0") return L::off;
  if (lower == "error" || lower == "1") return L::err;
  if (lower == "warn" || lower == "2") return L::warn;
  if (lower == "info" || lower == "3") return L::info;
  if (lower == "debug" || lower == "4") return L::debug;
  if (lower == "trace" || lower == "5") return L::trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The directive of one piece, or the reason it is refused.
std::optional<LogFilter::Directive> parse_directive(std::string_view piece, std::string* reason) {
  const auto eq = piece.rfind('=');
  std::string_view target = eq == std::string_view::npos ? std::string_view() : piece.substr(0, eq);
  std::string_view level = eq == std::string_view::npos ? piece : piece.substr(eq + 1);
  if (eq != std::string_view::npos) {
    bool ok = !target.empty();
    for (char c : target) ok = ok && is_target_char(c);
    if (!ok) {
      *reason = "invalid filter directive";
      return std::nullopt;
    }
  }
  const auto parsed = parse_level(level);
  if (!parsed) {
    *reason = kLevelError;
    return std::nullopt;
  }
  return LogFilter::Directive{std::string(target), *parsed};
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* ignored) {
  std::vector<Directive> out;
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      std::string reason;
      if (auto d = parse_directive(piece, &reason)) {
        out.push_back(std::move(*d));
      } else if (ignored != nullptr) {
        ignored->push_back("ignoring `" + std::string(piece) + "`: " + reason);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (out.empty()) out.push_back({"", spdlog::level::err});
  return LogFilter(std::move(out));
}

bool LogFilter::is_valid(std::string_view text) {
  std::vector<std::string> ignored;
  bool any = false;
  std::string_view rest = text;
  for (;;) {
    const auto comma = rest.find(',');
    if (!trim(rest.substr(0, comma)).empty()) any = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  (void)parse(text, &ignored);
  return any && ignored.empty();
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // Equal lengths: the later directive wins, as a repeated setting overrides.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best == nullptr ? spdlog::level::off : best->level;
}

spdlog::logger& logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
    l->set_level(r.filter.level_for(target));
    it = r.loggers.emplace(std::string(target), std::move(l)).first;
  }
  return *it->second;
}

void install_log_outputs(std::vector<spdlog::sink_ptr> sinks, LogFilter filter) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
  r.filter = std::move(filter);
  for (auto& [target, l] : r.loggers) {
    l->sinks() = r.sinks;
    l->set_level(r.filter.level_for(target));
  }
  auto fallback =
      std::make_shared<spdlog::logger>("lumivale_server", r.sinks.begin(), r.sinks.end());
  fallback->set_level(r.filter.level_for("lumivale_server"));
  spdlog::set_default_logger(std::move(fallback));
}

}  // namespace lumivale::server
