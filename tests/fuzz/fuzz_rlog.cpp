// Bytes as the last (here: the only) segment of a redo log beside a valid database file, recovered
// as the server recovers at open. The first byte's bit 0 has the target store the CRCs and LSNs a
// writer would have stored (segment header, every record, every batch), so that mutations reach
// the operations and their replay; bit 1 opens in per-commit mode, which also cuts the torn tail
// and attaches the writer. The verdict is a refusal (GraphError with a message) or a graph, with
// whatever was cut reported; the graph is consistent, and opening again after the first open
// closed (and checkpointed) gives the same graph.
//
// With LUMIVALE_FUZZ_WRITE_SEEDS=<dir> in the environment, the target first writes seed segments
// into <dir> through the real log writer (on the same database file it recovers onto) and exits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/database.h"
#include "core/storage/database_file.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "platform/file.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

// The sequence number a new log's first segment takes.
constexpr std::uint64_t kFirstSegment = 0;

const std::filesystem::path& template_file() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path dir = scratch_dir() / "rlog-template";
    fresh_dir(dir);
    core::GraphStore graph;
    core::build_small_graph(graph);
    graph.create_index("n_v", "N", "v");
    core::write_database_file(dir / "db.lmvb", graph, {}, 0);
    return dir / "db.lmvb";
  }();
  return path;
}

// The CRCs and LSNs a writer stores, recomputed over whatever the records now hold.
void fix_frames(std::vector<std::uint8_t>& seg) {
  if (seg.size() < core::kSegmentHeaderSize) return;
  core::store_u32(seg.data() + 56, core::crc32(std::span<const std::uint8_t>(seg.data(), 56)));
  const std::uint64_t base = core::load_u64(seg.data() + 16);
  std::size_t o = core::kSegmentHeaderSize;
  bool in_batch = false;
  std::uint32_t batch_crc = 0;
  std::uint64_t last_commit = 0;
  bool any_commit = false;
  while (o + core::kRecordHeaderSize <= seg.size()) {
    std::uint8_t* f = seg.data() + o;
    if (std::all_of(f, f + core::kRecordHeaderSize, [](std::uint8_t b) { return b == 0; })) break;
    const std::uint32_t payload = core::load_u32(f + 2);
    if (payload > core::kMaxRecordPayload) break;
    const std::uint64_t len = core::record_frame_len(payload);
    if (len > seg.size() - o) break;
    const std::uint64_t lsn = base + (o - core::kSegmentHeaderSize);
    core::store_u64(f + 8, lsn);
    const bool commit = f[0] == static_cast<std::uint8_t>(core::RecordKind::kCommit) &&
                        payload == core::kCommitPayloadSize;
    if (commit) {
      std::uint8_t* p = f + core::kRecordHeaderSize;
      if (any_commit) core::store_u64(p, last_commit);
      core::store_u32(p + 24, in_batch ? batch_crc : 0);
    }
    core::store_u32(f + len - 4, core::crc32(std::span<const std::uint8_t>(f, len - 4)));
    const std::span<const std::uint8_t> frame(f, len);
    if (commit) {
      in_batch = false;
      any_commit = true;
      last_commit = lsn;
    } else if (f[0] == static_cast<std::uint8_t>(core::RecordKind::kOp)) {
      batch_crc = in_batch ? core::crc32(frame, batch_crc) : core::whole_frame_crc(frame);
      in_batch = true;
    }
    o += len;
  }
}

struct Opened {
  std::string text;
  std::string report;
};

// Opens the database (recovering its log) with standard error captured, reads the graph, and
// closes it, which checkpoints what the log added.
Opened open_and_close(const std::filesystem::path& db, bool per_commit) {
  std::ostringstream captured;
  std::streambuf* was = std::cerr.rdbuf(captured.rdbuf());
  struct Restore {
    std::streambuf* was;
    ~Restore() { std::cerr.rdbuf(was); }
  } restore{was};
  Opened out;
  {
    std::unique_ptr<core::Database> opened = core::Database::open(db, per_commit);
    core::ReadTx read = opened->shared().begin_read();
    out.text = graph_text(read);
    const std::string& cut = opened->log_cut();
    if (!cut.empty()) {
      require(cut.rfind("rlog: log cut in segment ", 0) == 0, "a cut reported in another form");
    }
  }
  out.report = captured.str();
  return out;
}

// Commits a few transactions of each kind through the per-commit log and keeps the segment.
void write_seeds(const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  struct Step {
    const char* name;
    void (*run)(core::WriteTx&);
  };
  const Step steps[] = {
      {"create_nodes",
       [](core::WriteTx& tx) {
         for (int i = 0; i < 3; ++i) {
           tx.create_node({"Logged"}, {{"seq", core::PropertyValue(std::int64_t{i})}});
         }
       }},
      {"relationship_and_properties",
       [](core::WriteTx& tx) {
         const std::uint64_t a = tx.create_node({"A", "B"}, {{"s", core::PropertyValue("text")}});
         const std::uint64_t b = tx.create_node({}, {{"f", core::PropertyValue(1.5)}});
         tx.create_edge(a, b, "R", {{"w", core::PropertyValue(std::int64_t{7})}});
       }},
      {"change_and_delete",
       [](core::WriteTx& tx) {
         tx.set_node_properties(1, {{"v", core::PropertyValue(std::string("changed"))}});
         tx.add_label(2, "Extra");
         tx.remove_label(3, "N");
         tx.detach_delete_node(4);
       }},
      {"schema",
       [](core::WriteTx& tx) {
         tx.create_index("logged_seq", "Logged", "seq");
         tx.drop_index("n_v");
       }},
  };
  for (std::size_t n = 1; n <= std::size(steps); ++n) {
    const std::filesystem::path dir = scratch_dir() / "rlog-seed";
    fresh_dir(dir);
    std::filesystem::copy_file(template_file(), dir / "db.lmvb");
    std::string bytes;
    {
      std::unique_ptr<core::Database> db = core::Database::open(dir / "db.lmvb", true);
      for (std::size_t i = 0; i < n; ++i) {
        core::WriteTx tx = db->shared().begin_write();
        steps[i].run(tx);
        tx.commit();
      }
      // Read while the log is open: closing checkpoints the file and deletes what it covers.
      const core::RlogLocation location = core::rlog_location(dir / "db.lmvb");
      const std::vector<std::filesystem::path> segments =
          core::list_segments(location.dir, location.stem);
      require(segments.size() == 1 && segments.front() == location.segment_path(kFirstSegment),
              "the seed commits did not land in the first segment alone");
      bytes = platform::read_file(segments.front());
      core::LoadedDatabase left = core::Database::take_loaded_graph(std::move(db));
    }
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    for (std::uint8_t mode : {0, 1, 2, 3}) {
      std::string seed(1, static_cast<char>(mode));
      seed += bytes;
      const std::filesystem::path to =
          out_dir / (std::string(steps[n - 1].name) + "_mode" + std::to_string(mode));
      platform::File f = platform::File::open(to, platform::OpenMode::kTruncate);
      f.write_all(std::as_bytes(std::span(seed.data(), seed.size())));
    }
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The smallest working segment: a log opened per commit preallocates a whole segment, which
  // at the default size would cost each input 32 MiB of zeros.
  lumivale::core::set_rlog_segment_size_for_testing(lumivale::core::kMinSegmentSize);
  if (const char* out = std::getenv("LUMIVALE_FUZZ_WRITE_SEEDS")) {
    lumivale::fuzz::write_seeds(out);
    std::exit(0);
  }
  lumivale::fuzz::template_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  if (size < 1) return 0;
  std::vector<std::uint8_t> segment(data + 1, data + size);
  if (data[0] & 1) fix_frames(segment);
  const bool per_commit = (data[0] & 2) != 0;
  const std::filesystem::path dir = scratch_dir() / "rlog";
  fresh_dir(dir);
  const std::filesystem::path db = dir / "db.lmvb";
  std::filesystem::copy_file(template_file(), db);
  write_bytes(core::rlog_location(db).segment_path(kFirstSegment), segment.data(), segment.size());

  Opened first;
  try {
    first = open_and_close(db, per_commit);
  } catch (const core::GraphError& e) {
    require(std::string_view(e.what()).size() > 0, "a refused log without a message");
    return 0;
  }
  Opened second;
  try {
    second = open_and_close(db, per_commit);
  } catch (const core::GraphError& e) {
    fail(std::string("a recovered database is refused at its next open: ") + e.what());
  }
  require(second.text == first.text, "recovering twice gave two graphs:\n" + first.text +
                                         "\n---\n" + second.text);
  return 0;
}
