// Checks every include of the tree against the floors written in LAYERS: a folder may include
// only folders below it (or in its own room), so the code stays a house of floors and never a
// tangle. Prints one line per breach, naming the file, the line and both folders, and exits 1
// when there is any.
//
// check_layers <root> [<include directory>...]: the include directories the build gives every
// compile, relative to the root; the root itself when none is named.
#include <filesystem>
#include <iostream>
#include <vector>

#include "tests/layering/layers_check.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  std::vector<fs::path> include_dirs;
  for (int i = 2; i < argc; ++i) include_dirs.emplace_back(argv[i]);

  const auto outcome = lumivale::layering::check_tree(root, include_dirs);
  if (!outcome.error.empty()) {
    std::cerr << outcome.error << "\n";
    return 2;
  }
  for (const auto& line : outcome.breaches) std::cout << line << "\n";
  for (const auto& line : outcome.mutual) std::cout << line << "\n";
  if (outcome.breaches.empty()) return 0;
  std::cout << outcome.breaches.size() << " include(s) break the floors of LAYERS\n";
  return 1;
}
