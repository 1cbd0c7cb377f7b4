// Helpers shared by the storage tests: a private temporary directory and the text of the
// GraphError an action throws.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "platform/file.h"
#include "platform/random.h"
#include "tests/temp_dir.h"

namespace lumivale::core {

using TempDir = test_support::TempDir;

// The message of the GraphError `action` throws; a test failure (and "") when it throws none.
template <class F>
std::string expect_graph_error(F&& action) {
  try {
    action();
  } catch (const GraphError& e) {
    return e.what();
  }
  ADD_FAILURE() << "expected a GraphError";
  return "";
}

// A whole file's bytes, and a file written with exactly `bytes`.
inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  const std::string s = platform::read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}
inline void put_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  platform::File f = platform::File::open(path, platform::OpenMode::kTruncate);
  f.write_all(std::as_bytes(bytes));
}

// Runs `hold` in a child process while `check` runs in this one: `hold` calls the function it is
// given once it holds what `check` needs, which returns when `check` is done. Returns the child's
// exit code (-1 when it did not exit normally).
inline int with_child_holding(const std::function<int(const std::function<void()>&)>& hold,
                              const std::function<void()>& check) {
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int rc = hold([&] {
      char c = 1;
      if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(90);
    });
    ::_exit(rc);
  }
  char c = 0;
  if (::read(ready[0], &c, 1) == 1) {
    check();
    c = 1;
    if (::write(done[1], &c, 1) != 1) ADD_FAILURE() << "child went away";
  } else {
    ADD_FAILURE() << "child never signalled";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A canonical text of a whole graph (nodes, relationships, adjacency, counters), independent of
// table order.
inline std::vector<std::string> graph_dump(const GraphStore& g) {
  std::vector<std::string> out;
  const Interner& names = g.interner();
  auto properties = [&](std::string& line, const CompactProps& props) {
    for (const auto& [k, v] : g.named_properties(props)) {
      line += " " + k + "=" + property_value_text(v);
    }
  };
  for (std::uint64_t id : g.all_node_ids()) {
    NodeRef n = g.get_node(id);
    std::string line = "node " + std::to_string(id);
    for (std::uint32_t l : n->labels) line += " :" + std::string(names.name(l));
    properties(line, n->properties);
    out.push_back(line);
    // Each list in id order: compacting a list groups its entries by type, so a list of several
    // types keeps its entries but not their order across types.
    const auto ids = [](AdjacencyRef list) {
      std::vector<std::uint32_t> v;
      for (const AdjEntry& a : list) v.push_back(a.edge_id);
      std::sort(v.begin(), v.end());
      std::string text;
      for (std::uint32_t e : v) text += " " + std::to_string(e);
      return text;
    };
    line = "adj " + std::to_string(id) + " out" + ids(g.out_adjacency(id)) + " in" +
           ids(g.in_adjacency(id));
    out.push_back(line);
  }
  for (std::uint64_t id : g.all_edge_ids()) {
    EdgeRef e = g.get_edge(id);
    std::string line = "rel " + std::to_string(id) + " " + std::to_string(e->source) + "-[" +
                       std::string(names.name(e->type_id)) + "]->" + std::to_string(e->target);
    properties(line, e->properties);
    out.push_back(line);
  }
  out.push_back("next " + std::to_string(g.next_node_id()) + " " +
                std::to_string(g.next_edge_id()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumivale::core
