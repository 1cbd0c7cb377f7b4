// Checks every `#include "…"` of the tree against the floors written in LAYERS: a folder may
// include only folders below it (or in its own room), so the query engine stays a house of
// floors and never a tangle. Prints one line per breach, naming the file, the line and both
// folders, and exits 1 when there is any.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

struct Layers {
  Section libraries;
  std::map<std::string, Section> inside;                  // library → its folders' floors
  std::set<std::pair<std::string, std::string>> allowed;  // (including file, included file)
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
      layers.allowed.insert({from, to});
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
  return true;
}

// The folder of `path` (relative to the root) inside a section: "." for files directly in the
// library's folder.
std::string folder_of(const std::string& relative_to_library) {
  auto slash = relative_to_library.find('/');
  return slash == std::string::npos ? "." : relative_to_library.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  Layers layers;
  std::string error;
  if (!read_layers(root / "LAYERS", layers, error)) {
    std::cerr << error << "\n";
    return 2;
  }

  int breaches = 0;
  // Includes between two folders of one section, to name pairs that include each other.
  std::set<std::pair<std::string, std::string>> edges;
  std::map<std::pair<std::string, std::string>, std::string> first_seen;

  auto report = [&](const std::string& file, int line, const std::string& what) {
    std::cout << file << ":" << line << ": " << what << "\n";
    ++breaches;
  };

  for (const auto& [library, unused] : layers.libraries.folders) {
    (void)unused;
    fs::path dir = root / library;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      auto ext = entry.path().extension();
      if (ext == ".h" || ext == ".cpp") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const Place from_lib = layers.libraries.folders.at(library);
    auto section_it = layers.inside.find(library);
    for (const auto& path : files) {
      std::string rel = fs::relative(path, root).generic_string();
      std::string inner = rel.substr(library.size() + 1);
      std::string from_folder = folder_of(inner);
      std::ifstream in(path);
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        std::string t = trim(text);
        if (t.rfind("#include \"", 0) != 0) continue;
        auto end = t.find('"', 10);
        if (end == std::string::npos) continue;
        std::string target = t.substr(10, end - 10);
        auto slash = target.find('/');
        if (slash == std::string::npos) continue;
        std::string to_lib = target.substr(0, slash);
        auto lib_it = layers.libraries.folders.find(to_lib);
        if (lib_it == layers.libraries.folders.end()) continue;  // a system or generated header
        if (layers.allowed.count({rel, target})) continue;
        const Place to = lib_it->second;
        if (to_lib != library) {
          if (to.floor > from_lib.floor || (to.floor == from_lib.floor && to.room != from_lib.room))
            report(rel, number,
                   "library '" + library + "' includes '" + to_lib + "', which is not below it (" +
                       target + ")");
          continue;
        }
        if (section_it == layers.inside.end()) continue;
        const auto& folders = section_it->second.folders;
        std::string to_folder = folder_of(target.substr(slash + 1));
        if (to_folder == from_folder) continue;
        auto f = folders.find(from_folder);
        auto g = folders.find(to_folder);
        if (f == folders.end() || g == folders.end()) {
          report(rel, number,
                 "folder '" + library + "/" + (f == folders.end() ? from_folder : to_folder) +
                     "' has no floor in LAYERS");
          continue;
        }
        edges.insert({library + "/" + from_folder, library + "/" + to_folder});
        first_seen.emplace(std::pair{library + "/" + from_folder, library + "/" + to_folder},
                           rel + ":" + std::to_string(number));
        if (f->second.room == g->second.room) continue;
        if (g->second.floor >= f->second.floor)
          report(rel, number,
                 "'" + library + "/" + from_folder + "' includes '" + library + "/" + to_folder +
                     "', which is " + (g->second.floor == f->second.floor ? "beside" : "above") +
                     " it (" + target + ")");
      }
    }
  }
  // Pairs are "library/folder" names of one section.
  auto same_room = [&](const std::string& a, const std::string& b) {
    auto lib = a.substr(0, a.find('/'));
    const auto& folders = layers.inside[lib].folders;
    auto f = folders.find(a.substr(lib.size() + 1)), g = folders.find(b.substr(lib.size() + 1));
    return f != folders.end() && g != folders.end() && f->second.room == g->second.room;
  };
  for (const auto& [a, b] : edges) {
    if (a < b && edges.count({b, a}) && !same_room(a, b))
      std::cout << "folders '" << a << "' and '" << b << "' include each other ("
                << first_seen[{a, b}] << " and " << first_seen[{b, a}] << ")\n";
  }
  if (breaches == 0) return 0;
  std::cout << breaches << " include(s) break the floors of LAYERS\n";
  return 1;
}
