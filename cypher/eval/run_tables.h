// Tables the workers of one parallel run build once and then all read: the chunk that finds a
// table due builds it while the others go on their slower way, and every chunk after it reads the
// same copy. A run reads a graph that nothing changes while it lasts, so a table stays exact for
// all of it; a fresh set comes with each run's shared context (pipeline_par::shared_context).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumivale::cypher::eval {

class RunTables {
 public:
  using Words = std::vector<std::uint64_t>;

  enum class Bits : std::uint8_t {
    Found,  // `out` holds them
    Build,  // the caller is to build them, then publish or abandon them
    Wait,   // not due yet, or being built elsewhere
  };
  // The member bits of label `label_id` on `graph` (one per node id). Without them, `asks` more
  // answers given the slow way are counted for the label, and once the run's count reaches
  // `enough` the first caller to see it builds them.
  Bits label_bits(const void* graph, std::uint32_t label_id, std::uint64_t asks,
                  std::uint64_t enough, std::shared_ptr<const Words>& out);
  void publish_label_bits(const void* graph, std::uint32_t label_id,
                          std::shared_ptr<const Words> words);
  // Gives up a build (it failed): a later caller may build them.
  void abandon_label_bits(const void* graph, std::uint32_t label_id);

 private:
  using Key = std::pair<const void*, std::uint32_t>;
  struct Entry {
    std::shared_ptr<const Words> words;
    std::uint64_t asked = 0;
    bool building = false;
  };
  std::mutex mutex_;
  std::map<Key, Entry> labels_;
};

// The tables of the run whose chunk this thread is running under its installed context; nullptr
// outside such a chunk (a nested statement's context has none).
RunTables* current_run_tables();

}  // namespace lumivale::cypher::eval
