#include "apoc/log_source.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace lumivale::apoc {
namespace {

std::atomic<LogLinesSource>& installed_source() {
  static std::atomic<LogLinesSource> source{nullptr};
  return source;
}

}  // namespace

void set_log_lines_source(LogLinesSource source) { installed_source().store(source); }

std::vector<std::string> log_buffer_snapshot() {
  const LogLinesSource source = installed_source().load();
  if (source == nullptr) return {};
  try {
    return source();
  } catch (...) {
    // A buffer that cannot be read (its lock left broken, no memory for the copy) has no lines
    // to give; the statement goes on without them.
    return {};
  }
}

std::vector<std::string_view> log_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::size_t log_tail_skip(std::size_t count, std::optional<std::int64_t> last) {
  if (!last) return 0;
  if (*last < 1) return count;
  const auto keep = static_cast<std::uint64_t>(*last);
  return keep >= count ? 0 : count - static_cast<std::size_t>(keep);
}

}  // namespace lumivale::apoc
