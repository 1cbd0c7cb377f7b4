// Where an export (and an import) may touch files: local files only, the "://" rule first, then
// the import-directory rule that LOAD CSV follows.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::apoc {

inline constexpr std::string_view kExportLocalFilesOnly =
    "apoc.export.*: local files only (same policy as LOAD CSV)";

// A name holding "://" anywhere must begin with "file://", else the Semantic error `refusal`.
// Returns the name with one leading "file://" removed.
std::string local_file_path(std::string_view named, std::string_view refusal);

// Writes `text` whole as the file the argument names, replacing what was there: through a new file
// beside it (the name followed by ".<number>.part") that is renamed to the name once written, so
// the name holds either the whole new document or what it held before, never part of one. The
// name has passed local_file_path; it is placed by the import-directory rule (a place outside is
// refused with that rule's Runtime error). A failed write removes the new file and is the Runtime
// error "apoc.export: cannot write '<path>': <system text>", the path without "file://". A caller
// who may not write is refused first with the Semantic error "write privilege required".
void write_export_file(std::string_view named, std::string_view text);

}  // namespace lumivale::apoc
