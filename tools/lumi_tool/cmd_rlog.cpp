// lumi-inspect rlog FILE.lmvb: the redo log beside a database file, one line per segment (name,
// seq, base LSN, end of data, batches, batches above the file's checkpoint), then where and why
// the scan stopped and what an open would cut. Reads only; a damaged log is reported as the
// failure the open would give.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "core/graph/graph_error.h"
#include "core/storage/file_header.h"
#include "core/storage/rlog/recovery.h"
#include "platform/file.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

// The file's checkpoint LSN; 0 for a missing or empty file.
std::uint64_t checkpoint_of(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) return 0;
  platform::File f = platform::File::open(path, platform::OpenMode::kRead);
  std::array<std::uint8_t, 64> bytes{};
  f.read_exact_at(0, std::as_writable_bytes(std::span(bytes)));
  return core::check_file_header(bytes).checkpoint_lsn;
}

void show(const std::string& path) {
  std::uint64_t checkpoint = 0;
  core::ScanResult scan;
  try {
    checkpoint = checkpoint_of(path);
    scan = core::scan_segments(core::rlog_location(path), checkpoint);
  } catch (const core::GraphError& e) {
    throw Failure{e.what(), 1};
  } catch (const std::system_error& e) {
    throw Failure{std::string("I/O error: ") + e.code().message(), 1};
  }
  for (const core::ScannedSegment& s : scan.segments) {
    const std::string name = s.path.filename().string();
    if (json_output()) {
      std::cout << "{\"segment\":";
      write_json_string(std::cout, name);
      if (s.header_readable) {
        std::cout << ",\"seq\":" << s.seq << ",\"base_lsn\":" << s.base_lsn
                  << ",\"end\":" << s.base_lsn + s.data_end << ",\"batches\":" << s.batches
                  << ",\"above_checkpoint\":" << s.batches_above_checkpoint << "}\n";
      } else {
        std::cout << ",\"header\":\"cut short\"}\n";
      }
    } else if (s.header_readable) {
      std::cout << name << " seq=" << s.seq << " base_lsn=" << s.base_lsn
                << " end=" << s.base_lsn + s.data_end << " batches=" << s.batches
                << " above_checkpoint=" << s.batches_above_checkpoint << "\n";
    } else {
      std::cout << name << " header cut short\n";
    }
  }
  const bool clean = scan.stop.kind == core::ScanStop::Kind::kClean;
  if (json_output()) {
    std::cout << "{\"stop\":\"" << (clean ? "clean" : "torn")
              << "\",\"checkpoint_lsn\":" << checkpoint << ",\"next_lsn\":" << scan.next_lsn;
    if (!clean) {
      std::cout << ",\"segment\":";
      write_json_string(std::cout, scan.stop.segment.filename().string());
      std::cout << ",\"lsn\":" << scan.stop.lsn << ",\"reason\":";
      write_json_string(std::cout, scan.stop.reason);
    }
    if (scan.cut) {
      std::cout << ",\"cut\":{\"segment\":";
      write_json_string(std::cout, scan.cut->segment.filename().string());
      std::cout << ",\"lsn\":" << scan.cut->lsn << ",\"bytes\":" << scan.cut->bytes
                << ",\"batches\":" << scan.cut->batches << ",\"short_by\":" << scan.cut->short_by
                << "}";
    }
    std::cout << "}\n";
  } else if (clean) {
    std::cout << "stop: clean, checkpoint_lsn=" << checkpoint << " next_lsn=" << scan.next_lsn
              << "\n";
  } else {
    std::cout << "stop: torn in " << scan.stop.segment.filename().string() << " at lsn "
              << scan.stop.lsn << ": " << scan.stop.reason << ", checkpoint_lsn=" << checkpoint
              << " next_lsn=" << scan.next_lsn << "\n";
  }
  if (!json_output() && scan.cut) std::cout << "cut: " << core::describe_cut(scan) << "\n";
  if (!json_output() && scan.early_end) {
    std::cout << "loss: " << core::describe_early_end(scan) << "\n";
  }
}

const Registration reg("rlog", "List the redo-log segments of a database file and scan them",
                       [](CLI::App& sub) {
                         auto path = std::make_shared<std::string>();
                         sub.add_option("file", *path, "Database file (.lmvb)")->required();
                         sub.callback([path] { show(*path); });
                       });

}  // namespace
}  // namespace lumivale::tools
