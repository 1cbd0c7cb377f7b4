// A bare-bones writer for the read-side tests: it changes a SharedGraph's store the way a write
// transaction does (writer lock, one writer section per change, version records, the commit
// stamp's mark-tick-publish) without undo or logging, so readers can be tested against real chains.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/interner.h"
#include "core/tx/shared_graph.h"
#include "core/tx/version_chain.h"

namespace lumivale::core::testing {

class TestWriter {
 public:
  explicit TestWriter(SharedGraph& shared)
      : shared_(shared), lock_(shared.writer_lock().acquire()) {
    shared_.versions().begin(tx_);
  }
  ~TestWriter() {
    if (lock_.holds()) commit();
  }

  GraphStore& g() { return shared_.graph(); }

  std::uint64_t create_node(const std::vector<std::string>& labels, PropertyMap props) {
    auto section = shared_.stripes().write();
    const std::uint64_t id = g().create_node(labels, std::move(props));
    record_node(id, VersionRecord::created(VersionKind::NodeCreated));
    return id;
  }

  std::uint64_t create_edge(std::uint64_t source, std::uint64_t target, const std::string& type,
                            PropertyMap props = {}) {
    auto section = shared_.stripes().write();
    const std::uint64_t id = g().create_edge(source, target, type, std::move(props));
    record_edge(id, VersionRecord::created(VersionKind::EdgeCreated));
    return id;
  }

  // Replaces the node's properties, versioning every key of the old and the new map.
  void set_node_properties(std::uint64_t node, PropertyMap props) {
    auto section = shared_.stripes().write();
    const CompactProps before = g().get_node(node)->properties;
    std::vector<std::uint32_t> keys;
    for (std::uint32_t key : before.keys()) keys.push_back(key);
    for (const auto& [name, value] : props) keys.push_back(g().intern_property_key(name));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    g().set_node_properties(node, std::move(props));
    for (std::uint32_t key : keys) {
      record_node(node, VersionRecord::property(VersionKind::NodePropertyChanged, key,
                                                before.get(key).value_or(PropertyValue())));
    }
  }

  void add_label(std::uint64_t node, const std::string& label) {
    auto section = shared_.stripes().write();
    g().add_label(node, label);
    record_node(node, VersionRecord::label(VersionKind::LabelAdded, *g().interner().lookup(label)));
  }

  void remove_label(std::uint64_t node, const std::string& label) {
    auto section = shared_.stripes().write();
    g().remove_label(node, label);
    record_node(node,
                VersionRecord::label(VersionKind::LabelRemoved, *g().interner().lookup(label)));
  }

  void delete_edge(std::uint64_t edge) {
    auto section = shared_.stripes().write();
    const EdgeRecord before = g().get_edge(edge).to_owned();
    g().delete_edge(edge);
    record_edge_deletion(before);
  }

  void detach_delete_node(std::uint64_t node) {
    auto section = shared_.stripes().write();
    const NodeRecord before = g().get_node(node).to_owned();
    std::vector<EdgeRecord> edges;
    for (std::uint64_t e : g().incident_edge_ids(node, kBoth, std::nullopt)) {
      if (std::none_of(edges.begin(), edges.end(),
                       [&](const EdgeRecord& r) { return r.id == e; })) {
        edges.push_back(g().get_edge(e).to_owned());
      }
    }
    g().detach_delete_node(node);
    for (const EdgeRecord& e : edges) record_edge_deletion(e);
    record_node(node, VersionRecord::node_deleted(before));
  }

  // Publishes every change at once; returns the commit's packed timestamp.
  std::uint64_t commit() {
    tx_.stamp->mark_committing();
    const std::uint64_t ts = shared_.tick().packed();
    tx_.stamp->publish(ts);
    shared_.set_last_commit(ts);
    shared_.versions().end(tx_);
    lock_.release();
    return ts;
  }

 private:
  void record_node(std::uint64_t id, VersionRecord record) {
    shared_.versions().record(tx_, g().node_versions(), id, std::move(record));
  }
  void record_edge(std::uint64_t id, VersionRecord record) {
    shared_.versions().record(tx_, g().edge_versions(), id, std::move(record));
  }
  void record_edge_deletion(const EdgeRecord& edge) {
    record_edge(edge.id, VersionRecord::edge_deleted(edge));
    record_node(edge.source, VersionRecord::edge_detached(edge.id));
    if (edge.target != edge.source) {
      record_node(edge.target, VersionRecord::edge_detached(edge.id));
    }
  }

  SharedGraph& shared_;
  WriterLockHolder lock_;
  TxVersions tx_;
};

}  // namespace lumivale::core::testing
