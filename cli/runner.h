// Running statement texts outside the interactive loop: a text of several statements, a script
// file, and the conversion of the engine's result into the shell's result record.
#pragma once

#include <atomic>
#include <string_view>

#include "cli/backend.h"
#include "cli/display/result_display.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::cli {

// Runs the statements of `text` in order: "BEGIN", "COMMIT" and "ROLLBACK" (any letter case,
// blanks around) go to the backend's transaction operations, everything else to run(), whose
// result is printed in `format`. The first failure is reported and ends the run. Once `stop`
// (when given) holds a signal number, no further statement starts and the run ends with
// "cancelled" in place of the interrupted statement's error.
void run_statements(ShellBackend& backend, std::string_view text, const ParameterMap& parameters,
                    OutputFormat format, const ShellOutput& output,
                    const std::atomic<int>* stop = nullptr);

// Reads the whole file as UTF-8 and runs it as run_statements does; a file that cannot be read
// (or is not UTF-8) is reported and nothing runs.
void run_script_file(ShellBackend& backend, std::string_view path, const ParameterMap& parameters,
                     OutputFormat format, const ShellOutput& output,
                     const std::atomic<int>* stop = nullptr);

// The record of an engine result: columns, rows and plan moved over, the summary holding the nine
// update counters that are above zero, in their fixed order, no database.
ShellQueryResult embedded_result_from_engine(cypher::executor::QueryResult result);

}  // namespace lumivale::cli
