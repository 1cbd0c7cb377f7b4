// What the line editor asks of its user while a line is typed: colours, completion candidates
// and whether the entry is complete. The editor does its own drawing and key handling; a helper
// only answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cli::editor {

struct Candidate {
  std::string display;      // shown in the candidate list
  std::string replacement;  // replaces the word before the cursor
};

struct Completion {
  std::size_t start = 0;  // byte offset where the replaced word starts
  std::vector<Candidate> candidates;
};

enum class Validity { kComplete, kIncomplete };

enum class EditKind { kInsert, kMove, kHistory, kReplace };

class Helper {
 public:
  virtual ~Helper() = default;
  // The entry as it is drawn (colour sequences included); `cursor` is a byte offset.
  virtual std::string highlight(std::string_view entry, std::size_t cursor) const = 0;
  // The prompt as it is drawn; `is_default` is false for the editor's own prompts (search).
  virtual std::string highlight_prompt(std::string_view prompt, bool is_default) const = 0;
  // True when every edit must redraw the whole entry through highlight().
  virtual bool wants_full_redraw(std::string_view entry, std::size_t cursor, EditKind kind) const = 0;
  // Text shown after the cursor as a hint, if any.
  virtual std::optional<std::string> hint(std::string_view entry, std::size_t cursor) const = 0;
  virtual std::string highlight_candidate(std::string_view candidate) const = 0;
  virtual Completion complete(std::string_view entry, std::size_t cursor) const = 0;
  virtual Validity validate(std::string_view entry) const = 0;
};

}  // namespace lumivale::cli::editor
