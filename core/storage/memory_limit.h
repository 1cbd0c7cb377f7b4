// The process-wide memory limit and how the process's memory use is measured against it: full
// checks that always ask the operating system, and the sampled rule for hot paths that asks only
// once per 256 checks across all threads and otherwise compares a cached sample.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivale::core {

// The limit in bytes; 0 means no limit. Set once at start-up, before any database is opened.
void set_memory_limit(std::uint64_t bytes);
std::uint64_t memory_limit();

// The most recent working-set sample (0 after a failed sample).
std::uint64_t last_working_set();

// On while the server samples the working set; off, write transactions measure against the
// store's own estimate instead.
void set_working_set_sampling(bool on);
bool working_set_sampling();

// The process's working set (resident memory) in bytes, or none when it cannot be read. Touches
// no process-wide state.
std::optional<std::uint64_t> process_working_set_bytes();

// Samples the working set now and keeps the reading as the cached sample (0 after a failed read).
std::uint64_t sample_working_set_now();

// Samples the working set; throws MemoryLimitExceeded {sample, limit} when it is above the limit.
// With no limit, does nothing (and does not sample).
void check_memory_limit();

// The memory opening a database file of `file_size` bytes is estimated to need: its records
// become the store at about their size on disk (a 1.75 GB file peaks at 1.54 GB while it opens and
// holds 1.04 GB once open), with a quarter more for what a file of other contents needs. The redo
// log adds one transaction at a time, which the checks during the replay cover.
std::uint64_t load_estimate(std::uint64_t file_size);

// Samples the working set; throws MemoryLimitExceeded {sample, limit} when the sample plus the
// load estimate of `file_size` is above the limit.
void check_memory_for_load(std::uint64_t file_size);

// Outcome of a sampled check: `used` is the sample or cached sample compared.
struct SampledMemoryCheck {
  bool exceeded = false;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

// The sampled figure alone: counts the check process-wide and samples on every 256th (the first
// included), otherwise returns the cached sample. The write transactions' own limit uses it.
std::uint64_t sampled_working_set();

// The hot-path rule: counts the check process-wide, samples on every 256th (the first included)
// and otherwise uses the cached sample; exceeded when that plus `extra` is above the limit. A trip
// on a cached sample is confirmed by a reading taken now, so it never rests on a reading older
// than the check (one taken after an earlier statement freed what it held). Callers report a
// trip in their own terms.
SampledMemoryCheck sampled_memory_check(std::uint64_t extra = 0);

// Test hooks: replace the working-set reading (nullptr restores the real one) and restart the
// sampled-check counter.
using WorkingSetReader = std::optional<std::uint64_t> (*)();
void set_working_set_reader_for_testing(WorkingSetReader reader);
void reset_memory_check_counter_for_testing();

}  // namespace lumivale::core
