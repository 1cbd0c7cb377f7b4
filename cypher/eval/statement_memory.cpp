#include "cypher/eval/statement_memory.h"

#include <utility>

#include "core/graph/pool_memory.h"
#include "core/storage/memory_limit.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/allocator.h"

namespace lumivale::cypher::eval {
namespace {

std::atomic<std::uint64_t> g_charged{0};

// What the allocator adds to each block it hands out, as far as a count can tell.
constexpr std::uint64_t kAllocationOverhead = 16;
// A node of a map or set: links, hash or colour, the allocation itself.
constexpr std::uint64_t kTreeNodeBytes = 48;

std::uint64_t string_heap_bytes(const std::string& s) {
  // Short strings live inside the object.
  return s.capacity() > 15 ? s.capacity() + 1 + kAllocationOverhead : 0;
}

std::uint64_t list_heap_bytes(const std::vector<CypherValue>& list) {
  std::uint64_t bytes =
      list.capacity() == 0 ? 0 : list.capacity() * sizeof(CypherValue) + kAllocationOverhead;
  for (const CypherValue& v : list) bytes += value_heap_bytes(v);
  return bytes;
}

std::uint64_t properties_heap_bytes(const core::PropertyMap& properties) {
  // Stored property values are counted by entry: their exact layout is the store's business.
  std::uint64_t bytes = 0;
  for (const auto& [key, value] : properties) {
    bytes += kTreeNodeBytes + sizeof(value) + string_heap_bytes(key);
  }
  return bytes;
}

}  // namespace

StatementMemory::~StatementMemory() {
  // What a refused statement built was freed as its error unwound; left to the allocator's delay
  // it would keep the process over the limit, refusing the next statements too.
  // Much of it may have been built on the pool's workers, whose heaps keep it until they collect.
  if (refused_.load(std::memory_order_relaxed)) {
    platform::release_thread_memory();
    if (!core::on_pool_worker()) core::release_pool_memory();
  } else if (peak() >= kReleaseFreedAfterBytes) {
    platform::release_free_memory_lazily();
  }
}

bool StatementMemory::grow(std::uint64_t bytes, std::uint64_t limit) {
  const std::uint64_t now = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return limit != 0 && now > limit;
}

void StatementMemory::shrink(std::uint64_t bytes) noexcept {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t charged_bytes_in_process() { return g_charged.load(std::memory_order_relaxed); }

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : target_(std::move(other.target_)),
      charged_(std::exchange(other.charged_, 0)),
      pending_(std::exchange(other.pending_, 0)) {}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    reset();
    target_ = std::move(other.target_);
    charged_ = std::exchange(other.charged_, 0);
    pending_ = std::exchange(other.pending_, 0);
  }
  return *this;
}

void MemoryCharge::flush() {
  if (!target_) {
    if (const QueryContext* context = current_query_context()) target_ = context->memory;
  }
  const auto bytes = static_cast<std::uint64_t>(pending_);
  pending_ = 0;
  // Counted before the test, so the destructor gives back what a failed growth added.
  charged_ += bytes;
  g_charged.fetch_add(bytes, std::memory_order_relaxed);
  const std::uint64_t limit = core::memory_limit();
  const bool over = target_ ? target_->grow(bytes, limit) : limit != 0 && charged_ > limit;
  if (over) throw_memory_limit_error();
}

void MemoryCharge::flush_release() noexcept {
  const auto wanted = static_cast<std::uint64_t>(-pending_);
  const std::uint64_t bytes = wanted < charged_ ? wanted : charged_;
  pending_ = 0;
  // Most charges end with nothing charged: the shared counters are left alone then.
  if (bytes == 0) return;
  charged_ -= bytes;
  g_charged.fetch_sub(bytes, std::memory_order_relaxed);
  if (target_) target_->shrink(bytes);
}

void MemoryCharge::reset() noexcept {
  pending_ = -static_cast<std::int64_t>(charged_);
  flush_release();
}

std::uint64_t value_heap_bytes(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::String:
      return string_heap_bytes(value.as_string());
    case ValueKind::List:
      return list_heap_bytes(value.as_list());
    case ValueKind::Map: {
      std::uint64_t bytes = 0;
      for (const auto& [key, v] : value.as_map()) {
        bytes +=
            kTreeNodeBytes + sizeof(CypherValue) + string_heap_bytes(key) + value_heap_bytes(v);
      }
      return bytes;
    }
    case ValueKind::Node: {
      const NodeValue& node = value.as_node();
      std::uint64_t bytes = sizeof(NodeValue) + kAllocationOverhead +
                            node.labels.capacity() * sizeof(std::string) +
                            properties_heap_bytes(node.properties);
      for (const std::string& label : node.labels) bytes += string_heap_bytes(label);
      return bytes;
    }
    case ValueKind::Edge: {
      const EdgeValue& edge = value.as_edge();
      return sizeof(EdgeValue) + kAllocationOverhead + string_heap_bytes(edge.edge_type) +
             properties_heap_bytes(edge.properties);
    }
    case ValueKind::Path: {
      const PathValue& path = value.as_path();
      return sizeof(PathValue) + kAllocationOverhead + list_heap_bytes(path.nodes) +
             list_heap_bytes(path.edges);
    }
    case ValueKind::Bytes:
      return value.as_bytes().capacity() + kAllocationOverhead;
    case ValueKind::DateTime:
      return 64;
    default:
      return 0;
  }
}

std::uint64_t row_bytes(const frame::Row& row) {
  std::uint64_t bytes =
      row.size() * sizeof(frame::SlotValue) + sizeof(frame::Row) + kAllocationOverhead;
  for (const frame::SlotValue& slot : row.slots()) {
    if (slot.tag() == frame::SlotTag::Boxed && !slot.is_borrowed()) {
      bytes += sizeof(CypherValue) + kAllocationOverhead + value_heap_bytes(slot.boxed_value());
    }
  }
  return bytes;
}

void BuildCharge::add(std::uint64_t bytes) {
  held_.add(bytes);
  if (held_.bytes() >= next_test_) {
    check_memory_now();
    next_test_ = held_.bytes() + kResidentTestEvery;
  }
}

}  // namespace lumivale::cypher::eval
