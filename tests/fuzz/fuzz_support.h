// What the fuzz targets share: failing loudly when an invariant breaks, a scratch directory of the
// process's own, a deep stack for the readers that recurse over their input, and a canonical text
// of a whole graph so that two stores can be compared and a store's own lists cross-checked.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/property_value.h"
#include "core/interner.h"
#include "platform/file.h"
#include "platform/thread.h"

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define LUMIVALE_FUZZ_ALLOCATION_HOOKS 1
#endif

namespace lumivale::fuzz {

// Reports a broken invariant and aborts, so libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// A directory of this process's own, emptied at start; in memory where the system offers it, as
// the file targets write a file per input.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path();
    const std::string prefix = "lumivale-fuzz-";
    std::error_code ec;
    // A process that libFuzzer ends on a finding, a time-out or in fork mode skips the clean-up
    // at exit: remove the directories of processes that are gone.
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
      const std::string digits = name.substr(prefix.size());
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          digits.size() > 9) {
        continue;
      }
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (::kill(pid, 0) != 0 && errno == ESRCH) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
    std::filesystem::path d = base / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return d;
  }();
  return dir;
}

// Empties `dir` (inside the scratch directory) and creates it again.
inline void fresh_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
}

inline void write_bytes(const std::filesystem::path& path, const std::uint8_t* data,
                        std::size_t size) {
  platform::File f = platform::File::open(path, platform::OpenMode::kTruncate);
  f.write_all(std::as_bytes(std::span(data, size)));
}

// The most bytes this thread held at once while one meter is alive: blocks allocated minus
// blocks freed since the meter started, at its highest (under the sanitizers; without them it
// counts nothing and `peak_bytes()` stays 0). Meant for code that frees only what it allocated
// under the meter. Meters do not nest.
class AllocationMeter {
 public:
  AllocationMeter() {
    live() = 0;
    peak() = 0;
    active() = true;
  }
  ~AllocationMeter() { active() = false; }
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;
  std::uint64_t peak_bytes() const { return static_cast<std::uint64_t>(peak()); }

  // Call once from LLVMFuzzerInitialize, before any thread starts.
  static void install() {
#if LUMIVALE_FUZZ_ALLOCATION_HOOKS
    static const bool installed =
        (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), true);
    (void)installed;
#endif
  }

 private:
  static bool& active() {
    thread_local bool on = false;
    return on;
  }
  static std::int64_t& live() {
    thread_local std::int64_t n = 0;
    return n;
  }
  static std::int64_t& peak() {
    thread_local std::int64_t n = 0;
    return n;
  }
#if LUMIVALE_FUZZ_ALLOCATION_HOOKS
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!active()) return;
    live() += static_cast<std::int64_t>(size);
    peak() = std::max(peak(), live());
  }
  static void on_free(const volatile void* block) {
    if (!active() || block == nullptr) return;
    live() -=
        static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
  }
#endif
};

// Sanitized frames are several times the size of the release build's; the readers' depth bounds
// are sized for the release build's 8 MiB statement threads, so the targets give them the same
// headroom under the sanitizers. One thread with that stack serves every call (starting a thread
// per input cost more than most inputs' own work). Exceptions thrown by `fn` come out here.
inline constexpr std::size_t kDeepStackBytes = std::size_t{64} << 20;
inline void on_deep_stack(const std::function<void()>& fn) {
  struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
    std::exception_ptr error;
    bool done = false;
  };
  // Never destroyed: the thread waits on it until the process ends.
  static Worker* const worker = [] {
    auto* w = new Worker;
    std::thread([w] {
      platform::run_on_thread_with_stack(kDeepStackBytes, [w] {
        std::unique_lock lock(w->mutex);
        for (;;) {
          w->changed.wait(lock, [w] { return w->job != nullptr; });
          try {
            (*w->job)();
          } catch (...) {
            w->error = std::current_exception();
          }
          w->job = nullptr;
          w->done = true;
          w->changed.notify_all();
        }
      });
    }).detach();
    return w;
  }();
  std::unique_lock lock(worker->mutex);
  worker->job = &fn;
  worker->done = false;
  worker->error = nullptr;
  worker->changed.notify_all();
  worker->changed.wait(lock, [] { return worker->done; });
  if (worker->error) std::rethrow_exception(std::exchange(worker->error, nullptr));
}

// Whether a statement text names something that reaches past the engine: files and the network
// (LOAD CSV, export, import, fetches), nested Cypher (whose text may be built at run time), other
// threads and process-wide state (background jobs, triggers, locks, static values) and sleeps.
// The statement targets skip such texts: none of it reads the statement's bytes, and a fuzzer must
// not write files or open connections. Compared in lower case with back-ticks removed, so quoting
// a name does not hide it.
inline bool reaches_outside(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "load",    "export",    "import",    "periodic", "trigger", "spatial", "geocode",
      "static",  "log.",      "sleep",     "kill",     "jdbc",    "warmup",  "cypher",
      "apoc.do", "apoc.when", "apoc.case", "http",     "lock",    "atomic",  "transaction"};
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    if (c == '`') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (std::string_view w : kWords) {
    if (folded.find(w) != std::string::npos) return true;
  }
  return false;
}

// One line per node and relationship, sorted by id, with names and values in text: equal texts
// mean equal graphs as a reader sees them. Also cross-checks the view's own lists (counts, every
// relationship's ends, each list entry's relationship) and fails on any contradiction.
inline std::string graph_text(const core::GraphAccess& g) {
  const core::Interner& names = g.interner();
  auto props_text = [&](const core::CompactProps& props) {
    std::vector<std::pair<std::string, std::string>> kv;
    for (std::uint32_t key : props.keys()) {
      const std::optional<core::PropertyValue> v = props.get(key);
      require(v.has_value(), "a listed property key has no value");
      kv.emplace_back(std::string(names.name(key)), core::property_value_text(*v));
    }
    std::sort(kv.begin(), kv.end());
    std::string out;
    for (const auto& [k, v] : kv) out += " " + k + "=" + v;
    return out;
  };
  std::string out;
  core::IdList nodes = g.all_node_ids();
  std::sort(nodes.begin(), nodes.end());
  require(std::adjacent_find(nodes.begin(), nodes.end()) == nodes.end(), "a node listed twice");
  require(nodes.size() == g.node_count(), "node count differs from the node list");
  for (std::uint64_t id : nodes) {
    const core::NodeRef n = g.get_node(id);
    require(n->id == id, "a node record carries another id");
    out += "node " + std::to_string(id) + " :";
    std::vector<std::string> labels;
    for (std::uint32_t l : n->labels) labels.emplace_back(names.name(l));
    std::sort(labels.begin(), labels.end());
    for (const std::string& l : labels) out += " " + l;
    out += props_text(n->properties) + "\n";
    for (core::Direction dir : {core::kOutgoing, core::kIncoming}) {
      for (std::uint64_t e : g.incident_edge_ids(id, dir, std::nullopt)) {
        const core::EdgeRef r = g.get_edge(e);
        const bool out_end = r->source == id, in_end = r->target == id;
        require(dir == core::kOutgoing ? out_end : in_end,
                "a node lists a relationship that does not end at it");
      }
    }
  }
  core::IdList edges = g.all_edge_ids();
  std::sort(edges.begin(), edges.end());
  require(std::adjacent_find(edges.begin(), edges.end()) == edges.end(),
          "a relationship listed twice");
  require(edges.size() == g.edge_count(), "relationship count differs from the list");
  for (std::uint64_t id : edges) {
    const core::EdgeRef r = g.get_edge(id);
    require(std::binary_search(nodes.begin(), nodes.end(), r->source) &&
                std::binary_search(nodes.begin(), nodes.end(), r->target),
            "a relationship ends at a missing node");
    const core::IdList from = g.incident_edge_ids(r->source, core::kOutgoing, std::nullopt);
    const core::IdList to = g.incident_edge_ids(r->target, core::kIncoming, std::nullopt);
    require(std::find(from.begin(), from.end(), id) != from.end() &&
                std::find(to.begin(), to.end(), id) != to.end(),
            "a relationship missing from its ends' lists");
    out += "rel " + std::to_string(id) + " " + std::to_string(r->source) + "-[" +
           std::string(names.name(r->type_id)) + "]->" + std::to_string(r->target) +
           props_text(r->properties) + "\n";
  }
  return out;
}

// What holds of any statement splitter's pieces of `text`: trimmed (by `trim`), non-empty views
// into the text in order, each cutting into itself alone, and the pieces written back one per
// line with ";" lines between them cutting into the same pieces (a ";" on its own line ends any
// comment; only the last piece can hold an unterminated literal).
template <class Split, class Trim>
void check_statement_pieces(std::string_view text, const std::vector<std::string_view>& pieces,
                            Split split, Trim trim) {
  const char* end_of_last = text.data();
  for (std::string_view piece : pieces) {
    require(!piece.empty(), "an empty statement");
    require(piece.data() >= end_of_last && piece.data() + piece.size() <= text.data() + text.size(),
            "a statement outside the text or out of order");
    end_of_last = piece.data() + piece.size();
    require(trim(piece) == piece, "a statement with white space at an end");
    const std::vector<std::string_view> again = split(piece);
    require(again.size() == 1 && again[0] == piece, "a statement that cuts into others");
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += "\n;\n";
    joined += pieces[i];
  }
  const std::vector<std::string_view> rejoined = split(joined);
  require(std::equal(rejoined.begin(), rejoined.end(), pieces.begin(), pieces.end()),
          "the statements written back cut differently");
}

}  // namespace lumivale::fuzz
