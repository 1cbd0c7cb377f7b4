// The generated social graph of the benchmarks (users and friendships from gen_social_graph.py):
// finding or generating its files, reading its parameter lists, and loading it through the session
// API with the indexes on :User(id) and :User(age).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tx/shared_graph.h"
#include "cypher/session/session.h"

namespace lumivale::bench {

namespace fs = std::filesystem;

struct ParamLists {
  std::vector<std::int64_t> ids, warmup_ids;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs, warmup_pairs;
  std::int64_t next_id = 1'000'000;
};

std::string read_file(const fs::path& path);
ParamLists read_params(const fs::path& dir);
// The preset meta.json names, or none.
std::optional<std::string> data_preset(const fs::path& dir);
// The generator: `gen_script` when given, else shared/bench/ beside an ancestor of the working
// folder or of this program.
fs::path find_gen_script(const std::string& gen_script);
// `data` when given; else the preset generated into a new temporary folder, which `generated`
// then names (the caller removes it).
fs::path social_graph_dir(const std::string& data, const std::string& preset,
                          const std::string& gen_script, std::optional<fs::path>& generated);
// One statement in its own transaction (a read on a read view, else a committed write).
std::size_t run_statement(core::SharedGraph& shared, std::string_view text,
                          const cypher::session::ParameterMap& params);
// nodes.csv and rels.csv into `shared`: "unwind" (batches of UNWIND) or "load-csv".
void load_graph(core::SharedGraph& shared, const fs::path& dir, const std::string& loader);

}  // namespace lumivale::bench
