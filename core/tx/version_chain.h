// Version chains: per node and per relationship, the changes made since the oldest snapshot still
// in use, newest first, each pointing to the commit stamp of the transaction that made it. Readers
// undo, on their own copies, every change their snapshot must not see; the writer side records,
// unlinks and frees them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/property_value.h"
#include "core/graph/records.h"
#include "core/tx/commit_stamp.h"

namespace lumivale::core {

// Codes 0 to 7 describe a change of the entity itself. EdgeDetached goes on both endpoints of a
// deleted relationship, so that a snapshot from before the deletion can still walk to it.
enum class VersionKind : std::uint32_t {
  NodePropertyChanged = 0,  // key; payload: previous value (Null: the key was absent)
  LabelAdded = 1,           // key = label id
  LabelRemoved = 2,         // key = label id
  NodeDeleted = 3,          // payload: the node
  NodeCreated = 4,
  EdgePropertyChanged = 5,  // key; payload: previous value
  EdgeDeleted = 6,          // payload: the relationship
  EdgeCreated = 7,
  EdgeDetached = 8,  // edge = the relationship deleted
};

class VersionChunk;

// What undoing a property change or a deletion needs; kept apart so that the common records
// (creations, labels) stay small.
struct VersionPayload {
  PropertyValue previous{};
  std::optional<NodeRecord> node{};
  std::optional<EdgeRecord> edge{};
};

struct VersionRecord {
  VersionKind kind = VersionKind::NodeCreated;
  std::uint32_t key = 0;
  std::uint64_t edge = 0;
  std::unique_ptr<const VersionPayload> payload{};
  const CommitStamp* commit_stamp = nullptr;
  const VersionRecord* older = nullptr;
  VersionChunk* chunk = nullptr;

  // Whether a reader at `snapshot` undoes this record.
  bool hidden_from(std::uint64_t snapshot) const { return commit_stamp->hidden_from(snapshot); }
  // The `key` of a creation record shared by a run of ids (GraphStore::CreatedRun): it ends the
  // chain of every id of the run that has one, and stands for the chain of those that have none.
  static constexpr std::uint32_t kRunKey = 1;
  bool shared_by_run() const {
    return (kind == VersionKind::NodeCreated || kind == VersionKind::EdgeCreated) && key == kRunKey;
  }

  // Records as a write transaction makes them.
  static VersionRecord created(VersionKind kind) { return VersionRecord{.kind = kind}; }
  static VersionRecord label(VersionKind kind, std::uint32_t label_id) {
    return VersionRecord{.kind = kind, .key = label_id};
  }
  static VersionRecord property(VersionKind kind, std::uint32_t key_id, PropertyValue previous) {
    return VersionRecord{.kind = kind,
                         .key = key_id,
                         .payload = std::make_unique<VersionPayload>(
                             VersionPayload{.previous = std::move(previous)})};
  }
  static VersionRecord node_deleted(NodeRecord before) {
    return VersionRecord{
        .kind = VersionKind::NodeDeleted,
        .payload = std::make_unique<VersionPayload>(VersionPayload{.node = std::move(before)})};
  }
  static VersionRecord edge_deleted(EdgeRecord before) {
    return VersionRecord{
        .kind = VersionKind::EdgeDeleted,
        .payload = std::make_unique<VersionPayload>(VersionPayload{.edge = std::move(before)})};
  }
  static VersionRecord edge_detached(std::uint64_t edge_id) {
    return VersionRecord{.kind = VersionKind::EdgeDetached, .edge = edge_id};
  }
};

using VersionMap = GraphStore::VersionMap;
using CreatedRuns = GraphStore::CreatedRuns;

// ---- Reading at a snapshot (under a read stripe) -----------------------------------------------

// The shared creation record of the run holding `id`, or nullptr.
inline const VersionRecord* run_of(const CreatedRuns& runs, std::uint64_t id) {
  if (runs.empty() || id < runs.front().first || id >= runs.back().end) return nullptr;
  auto it = std::upper_bound(
      runs.begin(), runs.end(), id,
      [](std::uint64_t v, const GraphStore::CreatedRun& r) { return v < r.first; });
  --it;
  return id < it->end ? it->record : nullptr;
}
// The chain of `id` in `map` alone, or nullptr.
inline const VersionRecord* chain_of(const VersionMap& map, std::uint64_t id) {
  const VersionRecord* const* head = map.find(id);
  return head == nullptr ? nullptr : *head;
}
// The chain of `id`: its own records when it has any (ending in its run's record when it has
// one), else its run's record alone, else nullptr.
inline const VersionRecord* chain_of(const VersionMap& map, const CreatedRuns& runs,
                                     std::uint64_t id) {
  if (!map.empty()) {
    if (const VersionRecord* const* head = map.find(id)) return *head;
  }
  return run_of(runs, id);
}
// Whether the entity existed at `snapshot`: the oldest hidden creation or deletion decides, and
// without one, whether it is in the store now.
bool exists_at(bool in_store_now, const VersionRecord* head, std::uint64_t snapshot);
// Undoes on `node` every hidden change of its chain (labels and properties).
void rewind_node(NodeRecord& node, const VersionRecord* head, std::uint64_t snapshot);
// Undoes on `edge` every hidden change of its chain (properties; a deletion's whole image).
void rewind_edge(EdgeRecord& edge, const VersionRecord* head, std::uint64_t snapshot);
// The relationships detached from a node after `snapshot` (hidden EdgeDetached records), newest
// first.
std::vector<std::uint64_t> detached_edges(const VersionRecord* head, std::uint64_t snapshot);

// ---- Writer side (holder of the writer mutex, inside a writer section) -------------------------

// What one write transaction has recorded: its stamp and the chunks its records live in.
struct TxVersions {
  CommitStamp* stamp = nullptr;
  std::vector<VersionChunk*> chunks;
};

// Owns every version chunk and stamp cell of a database. A chunk lives while its transaction is
// open or any of its records is linked; a stamp while a chunk or its transaction refers to it.
class VersionStore {
 public:
  static constexpr std::size_t kChunkRecords = 256;

  VersionStore();
  ~VersionStore();
  VersionStore(const VersionStore&) = delete;
  VersionStore& operator=(const VersionStore&) = delete;

  // Gives `tx` a fresh unset stamp (it must have none).
  void begin(TxVersions& tx);
  // Stores `record` for `tx` and links it as the newest of `id` in `map`; a first record of an id
  // of a run in `runs` links the run's record below it.
  const VersionRecord& record(TxVersions& tx, VersionMap& map, const CreatedRuns& runs,
                              std::uint64_t id, VersionRecord record);
  // The same where no run is kept.
  const VersionRecord& record(TxVersions& tx, VersionMap& map, std::uint64_t id,
                              VersionRecord record) {
    return this->record(tx, map, CreatedRuns{}, id, std::move(record));
  }
  // Records the creation of `id` (kind NodeCreated or EdgeCreated) for `tx`: the run `tx` made
  // last grows when `id` follows it, else a run starts at `id` (a chain record when `id` lies
  // below the last run, and then the result is true).
  bool record_created(TxVersions& tx, VersionMap& map, CreatedRuns& runs, std::uint64_t id,
                      VersionKind kind);
  // Unlinks every record of `tx` from the chains of `ids` in `map` (rollback).
  template <class Ids>
  void unlink_transaction(const TxVersions& tx, VersionMap& map, const Ids& ids) {
    for (std::uint64_t id : ids) unlink_stamp(map, id, tx.stamp);
    if (map.empty()) map.clear();  // gives back the slot array, which readers would otherwise walk
  }
  // Removes the runs of `tx` (rollback, once its chains are unlinked).
  void drop_runs(const TxVersions& tx, CreatedRuns& runs);
  // Ends `tx`: its chunks now live only through their links, its stamp through its chunks.
  void end(TxVersions& tx);

  // Cuts every chain at its first record stamped at or before `watermark`; removes empty chains,
  // then the runs stamped at or before it.
  void collect(GraphStore& graph, std::uint64_t watermark);
  // Unlinks every record of the store's chains and runs and empties them (the store is being
  // replaced or destroyed).
  void clear(GraphStore& graph);
  // The same for one map of chains, or one list of runs.
  void collect(VersionMap& map, std::uint64_t watermark);
  void collect(CreatedRuns& runs, std::uint64_t watermark);
  void clear(VersionMap& map);

  std::size_t live_chunks() const { return chunks_.size(); }
  std::size_t live_stamps() const { return stamps_.size(); }

 private:
  void unlink_stamp(VersionMap& map, std::uint64_t id, const CommitStamp* stamp);
  // Stores `record` for `tx` in its newest chunk, counted as linked.
  VersionRecord& store(TxVersions& tx, VersionRecord record);
  // Bookkeeping of one record leaving its chain.
  void unlinked(const VersionRecord& record);
  void maybe_free_chunk(VersionChunk* chunk);
  void drop_stamp_owner(CommitStamp* stamp);

  std::unordered_map<const VersionChunk*, std::unique_ptr<VersionChunk>> chunks_;
  std::unordered_map<const CommitStamp*, std::unique_ptr<CommitStamp>> stamps_;
};

}  // namespace lumivale::core
