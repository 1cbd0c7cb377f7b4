#include "tests/layering/layers_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace lumivale::layering {

namespace fs = std::filesystem;

namespace {

struct Place {
  int floor = -1;
  int room = -1;  // folders of one room share this number
};

// One section of LAYERS: the floors of the folders it names.
struct Section {
  std::map<std::string, Place> folders;
};

struct Allowance {
  int line = 0;
  bool used = false;
};

struct Layers {
  Section libraries;
  std::map<std::string, Section> inside;  // library → its folders' floors
  // (including file, included file) → the allow line that names them
  std::map<std::pair<std::string, std::string>, Allowance> allowed;
};

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool read_layers(const fs::path& file, Layers& layers, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  Section* section = nullptr;
  int floor = 0;
  int room = 0;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      section = name == "libraries" ? &layers.libraries : &layers.inside[name];
      floor = 0;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "allow") {
      std::string from, to;
      if (!(words >> from >> to)) {
        error = "LAYERS line " + std::to_string(number) + ": allow needs two files";
        return false;
      }
      layers.allowed[{from, to}] = Allowance{number, false};
      continue;
    }
    if (section == nullptr) {
      error = "LAYERS line " + std::to_string(number) + ": a floor outside any section";
      return false;
    }
    // Neighbours are separated by spaces, a room's folders by "+".
    std::istringstream parts(line);
    std::vector<std::string> tokens;
    while (parts >> word) tokens.push_back(word);
    ++room;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i] == "+") continue;
      bool joined = i > 0 && tokens[i - 1] == "+";
      if (!joined && i > 0) ++room;
      section->folders[tokens[i]] = Place{floor, room};
    }
    ++floor;
  }
  for (const auto& [name, unused] : layers.inside) {
    (void)unused;
    if (!layers.libraries.folders.count(name)) {
      error = "LAYERS section [" + name + "] names no library of [libraries]";
      return false;
    }
  }
  return true;
}

bool is_harness(std::string_view top) {
  return std::find(std::begin(kHarnessFolders), std::end(kHarnessFolders), top) !=
         std::end(kHarnessFolders);
}

bool is_source(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h",   ".hh", ".hpp", ".hxx", ".inc",
                                                    ".ipp", ".c",  ".cc",  ".cpp", ".cxx"};
  return kExtensions.count(path.extension().string()) > 0;
}

// A build tree or a hidden folder: nothing in it is the tree's own source.
bool skipped_folder(const fs::path& dir) {
  const std::string name = dir.filename().string();
  return (!name.empty() && name.front() == '.') || fs::exists(dir / "CMakeCache.txt");
}

// The first folder of a path relative to the root ("" for a file at the root itself).
std::string top_of(const std::string& relative) {
  auto slash = relative.find('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

// The folder of a file inside its library: the first folder below the library's own, "." for
// files directly in the library's folder.
std::string folder_in_library(const std::string& relative, const std::string& library) {
  std::string inner = relative.substr(library.size() + 1);
  auto slash = inner.find('/');
  return slash == std::string::npos ? "." : inner.substr(0, slash);
}

// The file the compiler reads for `include`, relative to `root`; none when it is no file of the
// tree (a system or generated header).
std::optional<std::string> resolve(const fs::path& root, const fs::path& including_dir,
                                   const IncludeDirective& include,
                                   const std::vector<fs::path>& dirs) {
  std::vector<fs::path> candidates;
  if (!include.angle) candidates.push_back(including_dir / include.target);
  for (const auto& dir : dirs) candidates.push_back(dir / include.target);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    fs::path relative = candidate.lexically_normal().lexically_relative(root);
    std::string text = relative.generic_string();
    if (text.empty() || text == "." || text.rfind("..", 0) == 0) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

class Checker {
 public:
  Checker(fs::path root, std::vector<fs::path> dirs, Layers& layers, CheckOutcome& outcome)
      : root_(std::move(root)), dirs_(std::move(dirs)), layers_(layers), outcome_(outcome) {}

  void check_file(const fs::path& path, const std::string& relative) {
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      auto include = parse_include(text);
      if (!include) continue;
      auto target = resolve(root_, path.parent_path(), *include, dirs_);
      if (!target) continue;
      check_include(relative, number, *include, *target);
    }
  }

  void report_mutual() {
    for (const auto& [a, b] : edges_) {
      if (a < b && edges_.count({b, a}) && !same_room(a, b))
        outcome_.mutual.push_back("folders '" + a + "' and '" + b + "' include each other (" +
                                  first_seen_[{a, b}] + " and " + first_seen_[{b, a}] + ")");
    }
  }

 private:
  void breach(const std::string& file, int line, const std::string& what) {
    outcome_.breaches.push_back(file + ":" + std::to_string(line) + ": " + what);
  }

  bool allowed(const std::string& from, const IncludeDirective& include,
               const std::string& target) {
    for (const auto& named : {target, include.target}) {
      auto it = layers_.allowed.find({from, named});
      if (it == layers_.allowed.end()) continue;
      it->second.used = true;
      return true;
    }
    return false;
  }

  void check_include(const std::string& from, int line, const IncludeDirective& include,
                     const std::string& target) {
    const std::string library = top_of(from);
    const std::string to_lib = top_of(target);
    const std::string written =
        include.angle ? "<" + include.target + ">" : "\"" + include.target + "\"";
    if (is_harness(to_lib)) {
      if (!allowed(from, include, target))
        breach(from, line,
               "product code includes '" + target + "' of " + to_lib + "/ (" + written + ")");
      return;
    }
    auto lib_it = layers_.libraries.folders.find(to_lib);
    if (lib_it == layers_.libraries.folders.end()) {
      if (!allowed(from, include, target))
        breach(from, line,
               "'" + target + "' lies in no folder with a floor in LAYERS (" + written + ")");
      return;
    }
    const Place from_lib = layers_.libraries.folders.at(library);
    const Place to = lib_it->second;
    if (to_lib != library) {
      if (to.floor > from_lib.floor || (to.floor == from_lib.floor && to.room != from_lib.room)) {
        if (!allowed(from, include, target))
          breach(from, line,
                 "library '" + library + "' includes '" + to_lib + "', which is not below it (" +
                     written + ")");
      }
      return;
    }
    auto section_it = layers_.inside.find(library);
    if (section_it == layers_.inside.end()) return;
    const auto& folders = section_it->second.folders;
    const std::string from_folder = folder_in_library(from, library);
    const std::string to_folder = folder_in_library(target, library);
    if (to_folder == from_folder) return;
    auto f = folders.find(from_folder);
    auto g = folders.find(to_folder);
    if (f == folders.end() || g == folders.end()) {
      if (!allowed(from, include, target))
        breach(from, line,
               "folder '" + library + "/" + (f == folders.end() ? from_folder : to_folder) +
                   "' has no floor in LAYERS");
      return;
    }
    const bool wrong_way = f->second.room != g->second.room && g->second.floor >= f->second.floor;
    if (wrong_way && allowed(from, include, target)) return;  // excused: no edge either
    const std::string a = library + "/" + from_folder, b = library + "/" + to_folder;
    edges_.insert({a, b});
    first_seen_.emplace(std::pair{a, b}, from + ":" + std::to_string(line));
    if (wrong_way)
      breach(from, line,
             "'" + a + "' includes '" + b + "', which is " +
                 (g->second.floor == f->second.floor ? "beside" : "above") + " it (" + written +
                 ")");
  }

  // Pairs are "library/folder" names of one section.
  bool same_room(const std::string& a, const std::string& b) {
    auto lib = a.substr(0, a.find('/'));
    const auto& folders = layers_.inside[lib].folders;
    auto f = folders.find(a.substr(lib.size() + 1)), g = folders.find(b.substr(lib.size() + 1));
    return f != folders.end() && g != folders.end() && f->second.room == g->second.room;
  }

  fs::path root_;
  std::vector<fs::path> dirs_;
  Layers& layers_;
  CheckOutcome& outcome_;
  std::set<std::pair<std::string, std::string>> edges_;  // includes between folders of a section
  std::map<std::pair<std::string, std::string>, std::string> first_seen_;
};

}  // namespace

std::optional<IncludeDirective> parse_include(std::string_view line) {
  auto blanks = [&](std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
  };
  std::size_t at = blanks(0);
  if (at >= line.size() || line[at] != '#') return std::nullopt;
  at = blanks(at + 1);
  constexpr std::string_view kInclude = "include";
  if (line.substr(at, kInclude.size()) != kInclude) return std::nullopt;
  at = blanks(at + kInclude.size());
  if (at >= line.size() || (line[at] != '"' && line[at] != '<')) return std::nullopt;
  const char close = line[at] == '"' ? '"' : '>';
  auto end = line.find(close, at + 1);
  if (end == std::string_view::npos || end == at + 1) return std::nullopt;
  return IncludeDirective{close == '>', std::string(line.substr(at + 1, end - at - 1))};
}

CheckOutcome check_tree(const fs::path& root_in, const std::vector<fs::path>& include_dirs) {
  CheckOutcome outcome;
  const fs::path root = fs::absolute(root_in).lexically_normal();
  Layers layers;
  if (!read_layers(root / "LAYERS", layers, outcome.error)) return outcome;

  std::vector<fs::path> dirs;
  for (const auto& dir : include_dirs)
    dirs.push_back((dir.is_absolute() ? dir : root / dir).lexically_normal());
  if (dirs.empty()) dirs.push_back(root);

  std::vector<fs::path> tops;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_directory() && !skipped_folder(entry.path())) tops.push_back(entry.path());
  std::sort(tops.begin(), tops.end());

  Checker checker(root, dirs, layers, outcome);
  for (const auto& top : tops) {
    const std::string name = top.filename().string();
    if (is_harness(name)) continue;
    const bool floored = layers.libraries.folders.count(name) > 0;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && skipped_folder(it->path())) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && is_source(it->path())) files.push_back(it->path());
    }
    if (files.empty()) continue;
    std::sort(files.begin(), files.end());
    if (!floored) {
      outcome.breaches.push_back(name + "/: holds code but has no floor in LAYERS");
      continue;
    }
    for (const auto& path : files)
      checker.check_file(path, path.lexically_relative(root).generic_string());
  }
  checker.report_mutual();
  for (const auto& [files, allowance] : layers.allowed) {
    if (!allowance.used)
      outcome.breaches.push_back("LAYERS:" + std::to_string(allowance.line) + ": allow " +
                                 files.first + " " + files.second + " matches no include");
  }
  return outcome;
}

}  // namespace lumivale::layering
