// Bytes as a database file, opened as the server opens one. The first byte chooses whether the
// target first recomputes the header's and every page's CRC (so that mutations reach the records
// and meta sections behind them) or leaves the bytes as they came. A refused file gives a
// GraphError with a message; an accepted one is a consistent graph (every relationship between
// live nodes and in both ends' lists, counts matching the lists), and saving it and opening the
// save gives the same graph.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/database.h"
#include "core/storage/database_file.h"
#include "core/storage/file_header.h"
#include "core/storage/page.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

// Stores the CRCs a writer would have stored: the header's (at its version's place) and each
// whole page's.
void fix_checksums(std::vector<std::uint8_t>& file) {
  if (file.size() < 64) return;
  const std::uint32_t version = core::load_u32(file.data() + 4);
  if (version >= core::kOldestFormatVersion && version <= core::kFormatVersion) {
    const std::size_t at = core::header_crc_offset(version);
    core::store_u32(file.data() + at,
                    core::crc32(std::span<const std::uint8_t>(file.data(), at)));
  }
  for (std::size_t at = core::kHeaderSize; at + core::kPageSize <= file.size();
       at += core::kPageSize) {
    core::Page page;
    std::copy_n(file.begin() + at, core::kPageSize, page.begin());
    core::update_page_checksum(page);
    std::copy(page.begin(), page.end(), file.begin() + at);
  }
}

// Opens the file and takes its graph out without writing anything; GraphError on refusal.
core::LoadedDatabase open_quietly(const std::filesystem::path& path, std::string& warnings) {
  std::ostringstream captured;
  std::streambuf* was = std::cerr.rdbuf(captured.rdbuf());
  struct Restore {
    std::streambuf* was;
    ~Restore() { std::cerr.rdbuf(was); }
  } restore{was};
  core::LoadedDatabase loaded = core::Database::take_loaded_graph(core::Database::open(path));
  warnings = captured.str();
  return loaded;
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  if (size < 1) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (data[0] & 1) fix_checksums(file);
  const std::filesystem::path dir = scratch_dir() / "lmvb";
  fresh_dir(dir);
  const std::filesystem::path path = dir / "fuzz.lmvb";
  write_bytes(path, file.data(), file.size());

  std::string warnings;
  std::optional<core::LoadedDatabase> loaded;
  try {
    loaded.emplace(open_quietly(path, warnings));
  } catch (const core::GraphError& e) {
    require(std::string_view(e.what()).size() > 0, "a refused file without a message");
    return 0;
  }
  const std::string text = graph_text(loaded->graph);

  // What was accepted can be saved, and the save reads back as the same graph.
  const std::filesystem::path saved = dir / "saved.lmvb";
  try {
    core::write_database_file(saved, loaded->graph, loaded->user_catalog, 0);
  } catch (const core::GraphError& e) {
    fail(std::string("an accepted file cannot be saved again: ") + e.what());
  }
  loaded.reset();
  std::string again_warnings;
  core::LoadedDatabase again = open_quietly(saved, again_warnings);
  require(graph_text(again.graph) == text, "the saved copy reads back as another graph");
  return 0;
}
