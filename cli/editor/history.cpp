#include "cli/editor/history.h"

#include <fstream>
#include <optional>
#include <system_error>

#include "cypher/lexer/secret_mask.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"

namespace lumivale::cli::editor {
namespace {

constexpr std::string_view kMagic = "#V2";

// The entry a line of a "#V2" file stands for; a line with a backslash that escapes nothing
// known (or a lone final one) is taken as it is.
std::string unescape_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    if (i + 1 == line.size()) return std::string(line);
    const char next = line[++i];
    if (next == '\\') {
      out += '\\';
    } else if (next == 'n') {
      out += '\n';
    } else {
      return std::string(line);
    }
  }
  return out;
}

// Passwords never go to the history, in memory or on disk.
bool carries_password(std::string_view entry) {
  return cypher::mask_secrets(entry) != entry;
}

}  // namespace

bool History::add(std::string entry) {
  if (entry.empty()) return false;
  if (!entries_.empty() && entries_.back() == entry) return false;
  if (carries_password(entry)) return false;
  if (entries_.size() == kMaxEntries) entries_.pop_front();
  entries_.push_back(std::move(entry));
  changed_ = true;
  return true;
}

std::vector<std::string> parse_history_text(std::string_view bytes) {
  std::vector<std::string> lines;
  bool versioned = false;
  bool first = true;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      first = false;
      if (line == kMagic) {
        versioned = true;
        continue;
      }
    }
    if (line.size() > History::kMaxFileLine) continue;
    lines.push_back(versioned ? unescape_line(line) : std::string(line));
  }
  return lines;
}

std::string format_history_text(const std::deque<std::string>& entries) {
  std::string out(kMagic);
  out += '\n';
  for (const std::string& e : entries) {
    for (char c : e) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

void History::load(const std::filesystem::path& path) {
  entries_.clear();
  changed_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string bytes;
  std::string chunk(1 << 16, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return;
  for (std::string& entry : parse_history_text(bytes)) add(std::move(entry));
  changed_ = false;
}

void History::save(const std::filesystem::path& path) {
  if (!changed_) return;
  try {
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    std::optional<platform::FileLock> lock = platform::FileLock::try_acquire(lock_path);
    if (!lock) return;
    platform::AtomicFileWriter writer(path);
    std::filesystem::permissions(writer.temp_path(),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    writer.write(format_history_text(entries_));
    writer.commit();
    changed_ = false;
  } catch (const std::exception&) {
    // A history that cannot be written is not worth interrupting the user for.
  }
}

}  // namespace lumivale::cli::editor
