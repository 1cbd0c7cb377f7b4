#include "core/tx/version_chain.h"

#include <algorithm>

namespace lumivale::core {

// A block of records of one transaction. Its vector is reserved once and never grows past that,
// so a record never moves while chains point to it.
class VersionChunk {
 public:
  explicit VersionChunk(CommitStamp* stamp) : stamp_(stamp) {
    records_.reserve(VersionStore::kChunkRecords);
  }

  bool full() const { return records_.size() == VersionStore::kChunkRecords; }
  VersionRecord& add(VersionRecord record) { return records_.emplace_back(std::move(record)); }
  CommitStamp* stamp() const { return stamp_; }

  std::uint32_t linked = 0;  // records of this chunk reachable from a chain
  bool sealed = false;       // its transaction has ended

 private:
  std::vector<VersionRecord> records_;
  CommitStamp* stamp_;
};

namespace {

// Records are owned (non-const) by their chunks; chains hand them out read-only.
VersionRecord& writable(const VersionRecord* record) { return const_cast<VersionRecord&>(*record); }

}  // namespace

bool exists_at(bool in_store_now, const VersionRecord* head, std::uint64_t snapshot) {
  bool exists = in_store_now;
  for (const VersionRecord* r = head; r != nullptr; r = r->older) {
    switch (r->kind) {
      case VersionKind::NodeDeleted:
      case VersionKind::EdgeDeleted:
        if (r->hidden_from(snapshot)) exists = true;
        break;
      case VersionKind::NodeCreated:
      case VersionKind::EdgeCreated:
        if (r->hidden_from(snapshot)) exists = false;
        break;
      default:
        break;
    }
  }
  return exists;
}

void rewind_node(NodeRecord& node, const VersionRecord* head, std::uint64_t snapshot) {
  for (const VersionRecord* r = head; r != nullptr; r = r->older) {
    switch (r->kind) {
      case VersionKind::NodePropertyChanged:
        if (!r->hidden_from(snapshot)) break;
        if (r->payload->previous.is_null()) {
          node.properties.remove(r->key);
        } else {
          node.properties.set(r->key, r->payload->previous);
        }
        break;
      case VersionKind::LabelAdded:
        if (!r->hidden_from(snapshot)) break;
        node.labels.erase(std::remove(node.labels.begin(), node.labels.end(), r->key),
                          node.labels.end());
        break;
      case VersionKind::LabelRemoved:
        if (!r->hidden_from(snapshot)) break;
        if (std::find(node.labels.begin(), node.labels.end(), r->key) == node.labels.end()) {
          node.labels.push_back(r->key);
        }
        break;
      case VersionKind::NodeDeleted:
        if (!r->hidden_from(snapshot)) break;
        node.labels = r->payload->node->labels;
        node.properties = r->payload->node->properties;
        break;
      default:
        break;
    }
  }
}

void rewind_edge(EdgeRecord& edge, const VersionRecord* head, std::uint64_t snapshot) {
  for (const VersionRecord* r = head; r != nullptr; r = r->older) {
    switch (r->kind) {
      case VersionKind::EdgePropertyChanged:
        if (!r->hidden_from(snapshot)) break;
        if (r->payload->previous.is_null()) {
          edge.properties.remove(r->key);
        } else {
          edge.properties.set(r->key, r->payload->previous);
        }
        break;
      case VersionKind::EdgeDeleted: {
        if (!r->hidden_from(snapshot)) break;
        const EdgeRecord& before = *r->payload->edge;
        edge.properties = before.properties;
        edge.source = before.source;
        edge.target = before.target;
        edge.type_id = before.type_id;
        break;
      }
      default:
        break;
    }
  }
}

std::vector<std::uint64_t> detached_edges(const VersionRecord* head, std::uint64_t snapshot) {
  std::vector<std::uint64_t> edges;
  for (const VersionRecord* r = head; r != nullptr; r = r->older) {
    if (r->kind == VersionKind::EdgeDetached && r->hidden_from(snapshot)) {
      edges.push_back(r->edge);
    }
  }
  return edges;
}

VersionStore::VersionStore() = default;
VersionStore::~VersionStore() = default;

void VersionStore::begin(TxVersions& tx) {
  auto stamp = std::make_unique<CommitStamp>();
  stamp->add_owner();  // the transaction
  tx.stamp = stamp.get();
  stamps_.emplace(stamp.get(), std::move(stamp));
}

VersionRecord& VersionStore::store(TxVersions& tx, VersionRecord record) {
  if (tx.chunks.empty() || tx.chunks.back()->full()) {
    auto chunk = std::make_unique<VersionChunk>(tx.stamp);
    tx.stamp->add_owner();
    tx.chunks.push_back(chunk.get());
    chunks_.emplace(chunk.get(), std::move(chunk));
  }
  VersionChunk* chunk = tx.chunks.back();
  record.commit_stamp = tx.stamp;
  record.chunk = chunk;
  VersionRecord& stored = chunk->add(std::move(record));
  ++chunk->linked;
  return stored;
}

const VersionRecord& VersionStore::record(TxVersions& tx, VersionMap& map, const CreatedRuns& runs,
                                          std::uint64_t id, VersionRecord record) {
  const VersionRecord*& head = map[id];
  // The first record of a run's id lies on top of the creation the run stands for.
  if (head == nullptr) head = run_of(runs, id);
  record.older = head;
  VersionRecord& stored = store(tx, std::move(record));
  head = &stored;
  return stored;
}

bool VersionStore::record_created(TxVersions& tx, VersionMap& map, CreatedRuns& runs,
                                  std::uint64_t id, VersionKind kind) {
  if (!runs.empty()) {
    GraphStore::CreatedRun& last = runs.back();
    if (last.end == id && last.record->commit_stamp == tx.stamp) {
      ++last.end;
      return false;
    }
    if (id < last.end) {
      record(tx, map, runs, id, VersionRecord::created(kind));
      return true;
    }
  }
  const VersionRecord& shared =
      store(tx, VersionRecord{.kind = kind, .key = VersionRecord::kRunKey});
  runs.push_back({id, id + 1, &shared});
  return false;
}

void VersionStore::drop_runs(const TxVersions& tx, CreatedRuns& runs) {
  std::erase_if(runs, [&](const GraphStore::CreatedRun& run) {
    if (run.record->commit_stamp != tx.stamp) return false;
    unlinked(*run.record);
    return true;
  });
  if (runs.empty()) runs = {};
}

void VersionStore::end(TxVersions& tx) {
  for (VersionChunk* chunk : tx.chunks) {
    chunk->sealed = true;
    maybe_free_chunk(chunk);
  }
  tx.chunks.clear();
  if (tx.stamp != nullptr) drop_stamp_owner(tx.stamp);
  tx.stamp = nullptr;
}

void VersionStore::unlink_stamp(VersionMap& map, std::uint64_t id, const CommitStamp* stamp) {
  const VersionRecord** head = map.find(id);
  if (head == nullptr) return;
  const VersionRecord** link = head;
  while (*link != nullptr) {
    const VersionRecord* r = *link;
    if (r->commit_stamp == stamp) {
      *link = r->older;
      if (!r->shared_by_run()) unlinked(*r);  // the run's own removal counts it
    } else {
      link = &writable(r).older;
    }
  }
  if (*head == nullptr) map.erase(id);
}

void VersionStore::collect(GraphStore& graph, std::uint64_t watermark) {
  // Chains first: a chain cut at or above a run's record no longer reaches it.
  collect(graph.node_versions(), watermark);
  collect(graph.edge_versions(), watermark);
  collect(graph.node_runs(), watermark);
  collect(graph.edge_runs(), watermark);
}

void VersionStore::collect(CreatedRuns& runs, std::uint64_t watermark) {
  std::erase_if(runs, [&](const GraphStore::CreatedRun& run) {
    const std::uint64_t stamp = run.record->commit_stamp->raw();
    if (stamp >= CommitStamp::kCommitting || stamp > watermark) return false;
    unlinked(*run.record);
    return true;
  });
  if (runs.empty()) runs = {};
}

void VersionStore::collect(VersionMap& map, std::uint64_t watermark) {
  // Erasing shifts entries of the table, so emptied chains leave it after the walk.
  std::vector<std::uint64_t> emptied;
  for (auto& [id, chain] : map) {
    const VersionRecord** link = &chain;
    while (*link != nullptr) {
      const std::uint64_t stamp = (*link)->commit_stamp->raw();
      // Unset and committing stamps belong to no finished commit; the writer mutex keeps them
      // away from here, but they are never cut.
      if (stamp < CommitStamp::kCommitting && stamp <= watermark) break;
      link = &writable(*link).older;
    }
    const VersionRecord* cut = *link;
    *link = nullptr;
    while (cut != nullptr) {
      const VersionRecord* older = cut->older;
      if (!cut->shared_by_run()) unlinked(*cut);
      cut = older;
    }
    if (chain == nullptr) emptied.push_back(id);
  }
  if (emptied.size() == map.size()) {
    map.clear();  // also gives back the slot array, which readers would otherwise walk
    return;
  }
  for (std::uint64_t id : emptied) map.erase(id);
}

void VersionStore::clear(GraphStore& graph) {
  clear(graph.node_versions());
  clear(graph.edge_versions());
  for (CreatedRuns* runs : {&graph.node_runs(), &graph.edge_runs()}) {
    for (const GraphStore::CreatedRun& run : *runs) unlinked(*run.record);
    *runs = {};
  }
}

void VersionStore::clear(VersionMap& map) {
  for (auto& [id, head] : map) {
    for (const VersionRecord* r = head; r != nullptr;) {
      const VersionRecord* older = r->older;
      if (!r->shared_by_run()) unlinked(*r);
      r = older;
    }
  }
  map.clear();
}

void VersionStore::unlinked(const VersionRecord& record) {
  VersionChunk* chunk = record.chunk;
  --chunk->linked;
  maybe_free_chunk(chunk);
}

void VersionStore::maybe_free_chunk(VersionChunk* chunk) {
  if (!chunk->sealed || chunk->linked != 0) return;
  CommitStamp* stamp = chunk->stamp();
  chunks_.erase(chunk);
  drop_stamp_owner(stamp);
}

void VersionStore::drop_stamp_owner(CommitStamp* stamp) {
  if (stamp->drop_owner()) stamps_.erase(stamp);
}

}  // namespace lumivale::core
