// The interactive shell's own commands (":help", ":param", ":use", ...), the state of the
// conversation they act on, and the typing of the values given to ":param".
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "cli/backend.h"
#include "cli/display/result_display.h"
#include "cli/helper/schema_names.h"

namespace lumivale::cli {

// What the interactive shell keeps from one entry to the next.
struct ShellSession {
  ShellSession(ShellBackend& b, ShellOutput o, OutputFormat f) : backend(b), output(o), format(f) {}

  ShellBackend& backend;
  ShellOutput output;
  OutputFormat format;
  // The loop's own parameters, sent with every statement it runs.
  ParameterMap parameters;
  // Shared with the completion of the line editor.
  helper::SharedSchemaNames names;
  // Set (to the signal's number) once the user interrupted the entry being run; its remaining
  // statements are skipped. None outside the terminal loop.
  const std::atomic<int>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load() != 0; }
};

// Asks the backend for the completion names again and swaps them in.
void refresh_schema_names(ShellSession& session);

enum class CommandOutcome { kContinue, kQuit };

// Runs one trimmed entry that begins with ":": the command word reaches up to the first white
// space and is compared exactly (letter case included); the rest, trimmed, is its argument.
CommandOutcome run_colon_command(ShellSession& session, std::string_view entry);

// The text ":help" prints, with its final line break.
const std::string& shell_help_text();

// The value of ":param name => text" for a non-empty text: true/false and null in any letter
// case, a quoted text (same quote at both ends, at least two characters) as it stands, a signed
// 64-bit decimal integer, a decimal float (also inf, infinity, nan; an integer beyond 64 bits),
// else the text itself as a string.
CypherValue parse_param_value(std::string_view text);

}  // namespace lumivale::cli
