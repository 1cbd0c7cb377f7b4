// The per-thread row pool and the slot conversions.
#include "cypher/frame/row.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <optional>

#include "core/graph/parallel_jobs.h"

namespace lumivale::cypher::frame {
namespace {

// Pooled buffers keep their slots, all null, so that acquiring a row of the length released last
// (the steady state of an operator) touches no slot at all.
struct RowPool {
  std::vector<SlotBuffer> buffers;
};

// Both trivially destructible, so they need no initialisation guard on the hot path and can still
// be read while other thread-locals are torn down: a row released after the pool's destruction at
// thread exit must free its buffer, never push it into a destroyed pool.
thread_local RowPool* t_pool = nullptr;
thread_local bool t_pool_gone = false;

struct RowPoolOwner {
  RowPool pool;
  // Sized once for its whole capacity: a row is released from destructors, also while an
  // out-of-memory error unwinds, where growing the pool could only end the process.
  RowPoolOwner() {
    pool.buffers.reserve(kRowPoolCapacity);
    t_pool = &pool;
  }
  ~RowPoolOwner() {
    t_pool = nullptr;
    t_pool_gone = true;
  }
};

// This thread's pool, created on first use; nullptr once it has been destroyed.
RowPool* create_pool() {
  if (t_pool_gone) return nullptr;
  thread_local RowPoolOwner owner;
  return t_pool;
}
inline RowPool* pool() { return t_pool != nullptr ? t_pool : create_pool(); }

// The buffer released last, or none.
std::optional<SlotBuffer> pop_buffer() {
  RowPool* p = pool();
  if (p == nullptr || p->buffers.empty()) return std::nullopt;
  SlotBuffer buf = std::move(p->buffers.back());
  p->buffers.pop_back();
  return buf;
}

}  // namespace

void Row::recycle() {
  if (slots_.capacity() != 0) release_row_buffer(std::move(slots_));
}

namespace {

// Below this many rows one thread frees them about as soon as the pool starts.
constexpr std::size_t kPooledReleaseFrom = std::size_t{1} << 16;

// Runs release(begin, end) over ranges of [0, n) on the pool; false where the pool could not
// take them (no memory for its tasks), the ranges not run left to the caller.
template <class Release>
bool release_on_pool(std::size_t n, std::size_t grain, const Release& release) noexcept {
  if (tbb::this_task_arena::max_concurrency() < 2) return false;
  try {
    core::isolated([&] {
      core::parallel_loop(
          tbb::blocked_range<std::size_t>(0, n, grain),
          [&](const tbb::blocked_range<std::size_t>& r) { release(r.begin(), r.end()); });
    });
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void release_rows(std::vector<Row>& rows) noexcept {
  if (rows.size() >= kPooledReleaseFrom) {
    release_on_pool(rows.size(), 1 << 13, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        // Rows in an order other than the one they were made in lie far apart.
        if (i + kRowsAhead < end) prefetch_row(rows[i + kRowsAhead]);
        rows[i].recycle();
      }
    });
  }
  for (Row& row : rows) row.recycle();
  rows.clear();
}

void release_rows(std::vector<std::vector<Row>>& lists) noexcept {
  // Lists of a row or two each are the common case: as many lists as rows to pay for the pool.
  if (lists.size() >= kPooledReleaseFrom / 2) {
    release_on_pool(lists.size(), 1 << 12, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) std::vector<Row>().swap(lists[i]);
    });
  }
  lists.clear();
}

Row acquire_row(std::size_t n) {
  RowPool* p = pool();
  if (p != nullptr && !p->buffers.empty()) {
    SlotBuffer& last = p->buffers.back();
    if (last.size() != n) last.resize(n);
    Row row(std::move(last));
    p->buffers.pop_back();
    return row;
  }
  SlotBuffer buf;
  buf.reserve(n);
  buf.resize(n);
  return Row(std::move(buf));
}

SlotBuffer take_empty_buffer() {
  if (auto buf = pop_buffer()) {
    buf->clear();
    return std::move(*buf);
  }
  return SlotBuffer();
}

void release_row_buffer(SlotBuffer&& buffer) {
  if (buffer.capacity() == 0) return;
  // Never creates the pool: releasing runs in destructors and must not allocate.
  RowPool* p = t_pool;
  if (p == nullptr || p->buffers.size() >= kRowPoolCapacity) {
    SlotBuffer().swap(buffer);  // freed here
    return;
  }
  // Inline values are cleared too: a row acquired from the pool must read as all null.
  for (SlotValue& slot : buffer) {
    if (!slot.is_null()) slot = SlotValue();
  }
  p->buffers.push_back(std::move(buffer));  // leaves `buffer` empty
}

Row clone_row(std::span<const SlotValue> slots) {
  // A pooled buffer of the length released last holds null slots already: none is made anew.
  Row row = acquire_row(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) row[i].clone_into_null(slots[i]);
  return row;
}

std::size_t row_pool_size() {
  RowPool* p = pool();
  return p == nullptr ? 0 : p->buffers.size();
}

SlotValue slot_from_value(CypherValue value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return SlotValue::null();
    case ValueKind::Bool:
      return SlotValue::boolean(value.as_bool());
    case ValueKind::Integer:
      return SlotValue::integer(value.as_int());
    case ValueKind::Float:
      return SlotValue::floating(value.as_float());
    case ValueKind::NodeRef:
      return SlotValue::node_ref(value.as_node_ref().id);
    case ValueKind::EdgeRef:
      return SlotValue::edge_ref(value.as_edge_ref());
    default:
      return SlotValue::boxed(std::move(value));
  }
}

SlotValue slot_borrowing(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
      return slot_from_value(value.clone());
    default:
      return SlotValue::borrowed(value);
  }
}

CypherValue slot_to_value(const SlotValue& slot) {
  switch (slot.tag()) {
    case SlotTag::Null:
      return CypherValue::null();
    case SlotTag::Bool:
      return CypherValue::boolean(slot.as_bool());
    case SlotTag::Integer:
      return CypherValue::integer(slot.as_int());
    case SlotTag::Float:
      return CypherValue::floating(slot.as_float());
    case SlotTag::NodeRef:
      return CypherValue::node_ref(slot.node_id());
    case SlotTag::EdgeRef:
      return CypherValue::edge_ref(slot.edge_ref());
    case SlotTag::SingleHop: {
      const bool forward = slot.orientation() == 1;
      EdgeRefValue edge{slot.hop_edge_id(), slot.type_id(),
                        forward ? slot.first_node() : slot.second_node(),
                        forward ? slot.second_node() : slot.first_node()};
      PathValue path;
      path.nodes.push_back(CypherValue::node_ref(slot.first_node()));
      path.nodes.push_back(CypherValue::node_ref(slot.second_node()));
      path.edges.push_back(CypherValue::edge_ref(edge));
      return CypherValue::path(std::move(path));
    }
    case SlotTag::Boxed:
      return slot.boxed_value().clone();
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::frame
