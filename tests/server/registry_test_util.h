// Shared fixtures of the registry tests: a scratch directory, database files with a given number
// of nodes, and a capture of the log lines the registry writes.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "platform/random.h"
#include "tests/temp_dir.h"

namespace lumivale::server::registry::testing {

using TempDir = lumivale::test_support::TempDir;

// Writes a database file of `nodes` nodes labelled L (and `catalogue` as its user catalogue).
inline void write_database(const std::filesystem::path& path, int nodes,
                           std::vector<std::uint8_t> catalogue = {}) {
  auto db = core::Database::open(path);
  for (int i = 0; i < nodes; ++i) db->shared().graph().create_node({"L"}, {});
  if (!catalogue.empty()) db->write_user_catalogue(std::move(catalogue));
  db->checkpoint();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Collects every log line (the message only) while it lives.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return stream_.str(); }
  bool has(const std::string& line) const {
    return ("\n" + stream_.str()).find("\n" + line + "\n") != std::string::npos;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream stream_;
};

}  // namespace lumivale::server::registry::testing
