#include "core/storage/memory_limit.h"

#include <atomic>

#include "core/graph/graph_error.h"
#include "platform/process.h"

namespace lumivale::core {
namespace {

// The limit is advisory: relaxed ordering everywhere, a check may trip one sample late.
std::atomic<std::uint64_t> g_limit{0};
std::atomic<std::uint64_t> g_check_counter{0};
std::atomic<std::uint64_t> g_last_working_set{0};
std::atomic<bool> g_sampling{false};
std::atomic<WorkingSetReader> g_reader{nullptr};

constexpr std::uint64_t kSampleEvery = 256;

std::uint64_t sample_and_store() {
  const std::uint64_t sample = process_working_set_bytes().value_or(0);
  g_last_working_set.store(sample, std::memory_order_relaxed);
  return sample;
}

// The sampled figure; `fresh` tells whether it was read just now.
std::uint64_t sampled_reading(bool& fresh) {
  const std::uint64_t n = g_check_counter.fetch_add(1, std::memory_order_relaxed);
  fresh = n % kSampleEvery == 0;
  return fresh ? sample_and_store() : g_last_working_set.load(std::memory_order_relaxed);
}

}  // namespace

void set_memory_limit(std::uint64_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }
std::uint64_t memory_limit() { return g_limit.load(std::memory_order_relaxed); }
std::uint64_t last_working_set() { return g_last_working_set.load(std::memory_order_relaxed); }
void set_working_set_sampling(bool on) { g_sampling.store(on, std::memory_order_relaxed); }
bool working_set_sampling() { return g_sampling.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> process_working_set_bytes() {
  if (WorkingSetReader reader = g_reader.load(std::memory_order_relaxed)) return reader();
  const std::uint64_t bytes = platform::process_resident_bytes();
  if (bytes == 0) return std::nullopt;
  return bytes;
}

std::uint64_t sample_working_set_now() { return sample_and_store(); }

void check_memory_limit() {
  const std::uint64_t limit = memory_limit();
  if (limit == 0) return;
  const std::uint64_t sample = sample_and_store();
  if (sample > limit) throw GraphError(GraphError::MemoryLimitExceeded{sample, limit});
}

std::uint64_t load_estimate(std::uint64_t file_size) {
  // Saturate: a file size near 2^64 must not wrap the estimate below the limit.
  return file_size > UINT64_MAX / 5 * 4 ? UINT64_MAX : file_size + file_size / 4;
}

void check_memory_for_load(std::uint64_t file_size) {
  const std::uint64_t limit = memory_limit();
  if (limit == 0) return;
  const std::uint64_t sample = sample_and_store();
  const std::uint64_t estimate = load_estimate(file_size);
  const std::uint64_t budget = estimate > UINT64_MAX - sample ? UINT64_MAX : sample + estimate;
  if (budget > limit) throw GraphError(GraphError::MemoryLimitExceeded{sample, limit});
}

std::uint64_t sampled_working_set() {
  bool fresh = false;
  return sampled_reading(fresh);
}

SampledMemoryCheck sampled_memory_check(std::uint64_t extra) {
  const std::uint64_t limit = memory_limit();
  if (limit == 0) return {};
  auto over = [&](std::uint64_t used) { return extra > UINT64_MAX - used || used + extra > limit; };
  bool fresh = false;
  std::uint64_t used = sampled_reading(fresh);
  // A cached reading only says when to look: it may be as old as an earlier statement that has
  // freed what it held since. A refusal rests on a reading taken now.
  if (over(used) && !fresh) used = sample_and_store();
  return SampledMemoryCheck{over(used), used, limit};
}

void set_working_set_reader_for_testing(WorkingSetReader reader) {
  g_reader.store(reader, std::memory_order_relaxed);
}

void reset_memory_check_counter_for_testing() {
  g_check_counter.store(0, std::memory_order_relaxed);
}

}  // namespace lumivale::core
