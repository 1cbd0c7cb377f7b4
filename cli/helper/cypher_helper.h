// The shell's answers to its line editor: Cypher colouring, keyword and schema-name completion,
// and the rule that an entry is complete once it ends with ";" or is a colon command.
#pragma once

#include "cli/editor/helper.h"
#include "cli/helper/schema_names.h"

namespace lumivale::cli::helper {

// The completion of the word that ends at byte offset `cursor` of `entry`: keywords (unless
// the word follows a dot), then the matching names in list order.
editor::Completion complete_cypher(std::string_view entry, std::size_t cursor,
                                   const SharedSchemaNames& names);

// Complete when the entry, trimmed of Unicode white space, is empty, begins with ":" or ends
// with ";".
editor::Validity validate_entry(std::string_view entry);

class CypherHelper final : public editor::Helper {
 public:
  CypherHelper(SharedSchemaNames names, bool highlight_enabled)
      : names_(std::move(names)), highlight_enabled_(highlight_enabled) {}

  std::string highlight(std::string_view entry, std::size_t cursor) const override;
  std::string highlight_prompt(std::string_view prompt, bool is_default) const override;
  bool wants_full_redraw(std::string_view entry, std::size_t cursor,
                         editor::EditKind kind) const override;
  std::optional<std::string> hint(std::string_view entry, std::size_t cursor) const override;
  std::string highlight_candidate(std::string_view candidate) const override;
  editor::Completion complete(std::string_view entry, std::size_t cursor) const override;
  editor::Validity validate(std::string_view entry) const override;

 private:
  SharedSchemaNames names_;
  bool highlight_enabled_;
};

}  // namespace lumivale::cli::helper
