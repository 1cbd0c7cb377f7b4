// The check behind ctest `layering`: every include of the tree's product code, resolved to the
// file the compiler would read, against the floors written in the tree's LAYERS. A folder may
// include only folders below it (or in its own room); product code never includes the test and
// benchmark folders. The checker program runs it on the real tree, the self-test on small trees.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::layering {

// Top-level folders that hold no product code: they may include anything, nothing includes them.
inline constexpr std::string_view kHarnessFolders[] = {"tests", "benchmarks"};

// One include directive as written: `"target"` (quoted) or `<target>` (angle brackets).
struct IncludeDirective {
  bool angle = false;
  std::string target;
};

// The directive on `line`, whatever the blanks around the hash and before the name; none for a
// line that is no include (a comment, other code, a computed include).
std::optional<IncludeDirective> parse_include(std::string_view line);

struct CheckOutcome {
  std::string error;                  // LAYERS missing or malformed; nothing was checked
  std::vector<std::string> breaches;  // "<file>:<line>: <what>", one per include that breaks
  std::vector<std::string> mutual;    // pairs of folders that include each other
  bool passed() const { return error.empty() && breaches.empty(); }
};

// Checks the tree under `root` against `root`/LAYERS. `include_dirs` are the include directories
// the build gives every compile (relative to `root` or absolute); a quoted include is looked up
// beside the including file first, then in them, an angle include in them only. An include that
// resolves to no file of the tree (a system header, a generated one) is not checked. Folders that
// hold a CMakeCache.txt (build trees) and hidden folders are skipped.
CheckOutcome check_tree(const std::filesystem::path& root,
                        const std::vector<std::filesystem::path>& include_dirs);

}  // namespace lumivale::layering
