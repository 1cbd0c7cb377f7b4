// The entries typed at the prompt, newest last, and their file: "#V2" on the first line, then
// one entry per line with backslashes doubled and line feeds written as \n.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cli::editor {

class History {
 public:
  static constexpr std::size_t kMaxEntries = 100;
  // Longer lines of a history file are dropped on load.
  static constexpr std::size_t kMaxFileLine = std::size_t{1} << 20;

  // Adds an accepted entry unless it is empty, equals the newest entry or carries a password;
  // the oldest entry goes when the history is full. True when added.
  bool add(std::string entry);

  const std::deque<std::string>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // True when an entry was added since the last load or save.
  bool changed() const { return changed_; }

  // Replaces the history with the file's entries (under the same rules as add). A missing or
  // unreadable file leaves the history empty; nothing is reported.
  void load(const std::filesystem::path& path);
  // Rewrites the file (mode 0600, atomically, under an exclusive lock) when an entry was added
  // since the last load or save; otherwise leaves it untouched. Failures are ignored.
  void save(const std::filesystem::path& path);

 private:
  std::deque<std::string> entries_;
  bool changed_ = false;
};

// The entries a history file's bytes hold, in file order (no filtering).
std::vector<std::string> parse_history_text(std::string_view bytes);
// The file's bytes for `entries`, oldest first.
std::string format_history_text(const std::deque<std::string>& entries);

}  // namespace lumivale::cli::editor
