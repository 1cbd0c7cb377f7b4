// Rollback: the undo log applied from the last entry to the first through the store's restore
// primitives, then the transaction's version records unlinked. A large rollback runs in bounded
// writer sections so readers are not held off for its whole length: the records stay linked
// until the store is back as it was, and each undo primitive leaves the store consistent, so a
// registered reader sees its snapshot between any two sections.
#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/joined_names.h"
#include "core/graph/secondary_indexes.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

bool contains_separator(std::string_view text) {
  return text.find(kNameSeparator) != std::string_view::npos;
}

}  // namespace

void WriteTx::undo_changes() {
  // A pending in-place change is undone with the rest: its section becomes the undo's first.
  StripeWriteGuard open =
      pending_.section.holds() ? std::move(pending_.section) : shared_->stripes().write();
  pending_.kind = PendingChange::Kind::None;
  std::size_t in_section = 0;
  // Lets waiting readers in between two steps once a section has done its share.
  const auto done = [&](std::size_t steps) {
    in_section += steps;
    if (in_section < kUndoSlice) return;
    shared_->stripes().let_readers_in(open);
    in_section = 0;
  };
  std::vector<UndoEntry> entries = std::exchange(undo_log_, {});
  undo_merge_floor_ = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    bool finished = false;
    while (!finished) {
      try {
        finished = undo_step(*it);
      } catch (const std::exception&) {
        // Undo always runs to the end; an entry the store refuses has nothing left to restore.
        finished = true;
      }
      done(1);
    }
  }
  // The store is as before the transaction now, so a chain without this transaction's records
  // and a chain with them give a reader the same answer: unlinking may be spread out as well.
  const auto unlink = [&](VersionMap& map, GraphStore::IdSet& ids) {
    std::vector<std::uint64_t> list(ids.begin(), ids.end());
    for (std::size_t at = 0; at < list.size(); at += kUndoSlice) {
      const std::size_t n = std::min(kUndoSlice, list.size() - at);
      shared_->versions().unlink_transaction(versions_, map,
                                             std::span<const std::uint64_t>(list).subspan(at, n));
      done(n);
    }
    ids.clear();
  };
  unlink(g().node_versions(), versioned_nodes_);
  unlink(g().edge_versions(), versioned_edges_);
  shared_->versions().drop_runs(versions_, g().node_runs());
  shared_->versions().drop_runs(versions_, g().edge_runs());
  // Names only the undone changes used are in use by nothing: they hold no room in the name
  // table, so failed or abandoned writes can never fill it.
  g().forget_property_keys_since(property_keys_mark_);
  g().truncate_names(names_mark_);
  shared_->key_run_end(versions_.stamp);
  op_log_.clear();
  log_merge_floor_ = 0;
}

WriteTx::Savepoint WriteTx::savepoint() {
  check_open();
  settle_pending();
  // Nothing done yet: the start is the mark, and the transaction's bookkeeping stays as it is.
  if (!segmented_ && undo_log_.empty() && op_log_.empty()) {
    return Savepoint{0, 0, g().property_keys_mark(), g().names_mark()};
  }
  // Changes from here on take fresh before-images, also of entities changed or created before.
  segmented_ = true;
  fresh_nodes_.clear();
  fresh_edges_.clear();
  changed_nodes_.clear();
  changed_edges_.clear();
  undo_merge_floor_ = undo_log_.size();
  log_merge_floor_ = op_log_.size();
  return Savepoint{undo_log_.size(), op_log_.size(), g().property_keys_mark(), g().names_mark()};
}

void WriteTx::note_node_created(std::uint64_t id) {
  if (undo_log_.size() > undo_merge_floor_) {
    if (auto* run = std::get_if<UndoEntry::NodeCreated>(&undo_log_.back().entry);
        run != nullptr && run->id + run->count == id) {
      ++run->count;
      return;
    }
  }
  undo_log_.emplace_back(UndoEntry::NodeCreated{id});
}

void WriteTx::note_edge_created(std::uint64_t id) {
  if (undo_log_.size() > undo_merge_floor_) {
    if (auto* run = std::get_if<UndoEntry::EdgeCreated>(&undo_log_.back().entry);
        run != nullptr && run->id + run->count == id) {
      ++run->count;
      return;
    }
  }
  undo_log_.emplace_back(UndoEntry::EdgeCreated{id});
}

bool WriteTx::undo_step(UndoEntry& undo) {
  // The newest of a run first, as entries are undone newest first. An entity of the run deleted
  // again by the transaction is gone already: the store's refusal is dropped, as for an entry of
  // its own, and the rest of the run still goes.
  if (auto* run = std::get_if<UndoEntry::NodeCreated>(&undo.entry);
      run != nullptr && run->count > 1) {
    --run->count;
    try {
      g().erase_node(run->id + run->count);
    } catch (const std::exception&) {
    }
    return false;
  }
  if (auto* run = std::get_if<UndoEntry::EdgeCreated>(&undo.entry);
      run != nullptr && run->count > 1) {
    --run->count;
    try {
      g().erase_edge(run->id + run->count);
    } catch (const std::exception&) {
    }
    return false;
  }
  apply_undo(undo);
  return true;
}

void WriteTx::rollback_to(Savepoint mark) {
  check_open();
  settle_pending();
  if (mark.undo_entries > undo_log_.size() || mark.log_ops > op_log_.size()) return;
  StripeWriteGuard open = shared_->stripes().write();
  std::size_t in_section = 0;
  while (undo_log_.size() > mark.undo_entries) {
    bool finished = false;
    try {
      finished = undo_step(undo_log_.back());
    } catch (const std::exception&) {
      // As in a full rollback: an entry the store refuses has nothing left to restore.
      finished = true;
    }
    if (finished) undo_log_.pop_back();
    if (++in_section >= kUndoSlice) {
      shared_->stripes().let_readers_in(open);
      in_section = 0;
    }
  }
  undo_merge_floor_ = std::min(undo_merge_floor_, undo_log_.size());
  // The before-images taken since the mark are gone with their entries: the next change of such
  // an entity takes a new one, or a later rollback would leave the change in place.
  changed_nodes_.clear();
  changed_edges_.clear();
  // Version records of the undone changes stay linked: each describes the state before this
  // transaction, which the undone entities are back in, so a reader's answer is the same.
  op_log_.erase(op_log_.begin() + static_cast<std::ptrdiff_t>(mark.log_ops), op_log_.end());
  log_merge_floor_ = std::min(log_merge_floor_, op_log_.size());
  g().forget_property_keys_since(mark.property_keys);
  // Never below the start: names from before the transaction may be held by committed data.
  g().truncate_names(std::max(mark.names, names_mark_));
}

void WriteTx::apply_undo(UndoEntry& undo) {
  GraphStore& store = g();
  std::visit(
      Overloaded{
          [&](UndoEntry::NodeCreated& e) { store.erase_node(e.id); },
          [&](UndoEntry::NodeChanged& e) {
            if (!store.has_node(e.before.id)) return;
            store.restore_node_state(e.before.id, e.before.labels, std::move(e.before.properties));
          },
          [&](UndoEntry::NodeDeleted& e) { store.restore_node(std::move(e.record)); },
          [&](UndoEntry::EdgeCreated& e) { store.erase_edge(e.id); },
          [&](UndoEntry::EdgeChanged& e) {
            if (!store.has_edge(e.before.id)) return;
            store.restore_edge_properties(e.before.id, std::move(e.before.properties), e.compact);
          },
          [&](UndoEntry::EdgeDeleted& e) {
            store.restore_edge(std::move(e.record), e.compact, e.positions);
          },
          [&](UndoEntry::IndexCreated& e) { store.drop_index(e.name); },
          [&](UndoEntry::IndexDropped& e) {
            if (contains_separator(e.property)) {
              const std::vector<std::string> names = split_joined_names(e.property);
              store.create_composite_index(e.name, e.label, names, false);
            } else {
              store.create_index(e.name, e.label, e.property);
            }
          },
          [&](UndoEntry::ConstraintCreated& e) { store.drop_constraint(e.name); },
          [&](UndoEntry::ConstraintDropped& e) {
            create_constraint_from_definition(store, e.name, e.label, e.properties, e.kind_text);
            store.restore_constraint_position(e.name, e.position);
          },
          [&](UndoEntry::EdgeIndexCreated& e) { store.drop_edge_index(e.name); },
          [&](UndoEntry::EdgeIndexDropped& e) {
            if (e.property && contains_separator(*e.property)) {
              const std::vector<std::string> names = split_joined_names(*e.property);
              store.create_composite_index(e.name, e.edge_type, names, true);
            } else {
              store.create_edge_index(e.name, e.edge_type, e.property);
            }
          },
          [&](UndoEntry::VectorIndexCreated& e) { store.drop_vector_index(e.name); },
          [&](UndoEntry::FulltextIndexCreated& e) { store.drop_fulltext_index(e.name); },
          [&](UndoEntry::PointIndexCreated& e) { store.drop_point_index(e.name); },
          [&](UndoEntry::TextIndexCreated& e) { store.drop_text_index(e.name); },
          [&](UndoEntry::SecondaryIndexDropped& e) {
            store.restore_secondary_index(std::move(*e.index));
          },
      },
      undo.entry);
}

}  // namespace lumivale::core
