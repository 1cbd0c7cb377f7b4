// Sorting rows by keys already made plain words (each compares ascending as an unsigned word):
// a stable least-significant-digit radix sort that moves small entries through contiguous
// memory, its passes split among the pool's workers where the entries are many.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/graph/parallel_jobs.h"
#include "core/graph/pooled_vector.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/total_sort.h"

namespace lumivale::cypher::operators {

// Rows of M words, each compares ascending, the row last: a total order whose every sort is the
// stable order of the words alone.
template <std::size_t M>
struct WordKeys {
  std::array<std::uint64_t, M> words;
  std::uint32_t row;
  bool operator<(const WordKeys& other) const {
    for (std::size_t i = 0; i < M; ++i) {
      if (words[i] != other.words[i]) return words[i] < other.words[i];
    }
    return row < other.row;
  }
};

// Below this many rows a comparison sort costs less than the radix passes.
inline constexpr std::size_t kRadixFrom = 2048;

// Runs body(begin, end) over ranges of [0, n): on the pool from kPooledSortFrom on (with more
// than one thread in the arena), each range testing the statement's time-out first, else at once
// on this thread.
template <class Body>
void for_sort_ranges(std::size_t n, const Body& body) {
  if (n < static_cast<std::size_t>(kPooledSortFrom) ||
      tbb::this_task_arena::max_concurrency() < 2) {
    body(std::size_t{0}, n);
    return;
  }
  const eval::DeadlineWatch watch;
  core::isolated([&] {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          watch.check();
                          body(r.begin(), r.end());
                        });
  });
}

// Room for n entries left unwritten (the caller writes every one).
template <std::size_t M>
std::unique_ptr<WordKeys<M>[]> word_keys_room(std::size_t n) {
  return std::unique_ptr<WordKeys<M>[]>(new WordKeys<M>[n]);
}

// A stable least-significant-digit radix sort of the n entries by their words, most significant
// word first, a byte at a time from the last word's lowest byte up; a byte every entry shares is
// skipped. Stable from the rows' own order, so it gives the stable order of the keys. From
// kPooledSortFrom entries on (with more than one thread in the arena) each pass counts and moves
// ranges of the entries on the pool, each range's entries keeping their order within each digit;
// the time-out and the memory limit are tested on the calling thread between the passes, and the
// time-out by each range a worker takes.
template <std::size_t M>
void radix_sort_words(WordKeys<M>* entries, std::size_t n) {
  constexpr std::size_t kDigits = M * 8;
  if (n == 0) return;
  const bool pooled =
      n >= static_cast<std::size_t>(kPooledSortFrom) && tbb::this_task_arena::max_concurrency() > 1;
  // The ranges a pass splits the entries into (one where the pool does not take it).
  const std::size_t ranges =
      pooled ? std::min<std::size_t>(
                   n / 16384, 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()))
             : 1;
  const std::size_t per_range = (n + ranges - 1) / ranges;
  const eval::DeadlineWatch watch;
  const auto each_range = [&](const auto& body) {
    if (ranges == 1) {
      body(std::size_t{0});
      return;
    }
    core::isolated([&] {
      core::parallel_loop(
          tbb::blocked_range<std::size_t>(0, ranges, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
              watch.check();
              body(i);
            }
          },
          tbb::simple_partitioner());
    });
  };
  // Every digit's counts by range (a digit's totals do not change as the entries move).
  std::vector<std::array<std::uint32_t, 256>> range_counts(ranges * kDigits);
  each_range([&](std::size_t c) {
    std::array<std::uint32_t, 256>* counts = range_counts.data() + c * kDigits;
    for (std::size_t d = 0; d < kDigits; ++d) counts[d].fill(0);
    const std::size_t end = std::min(n, (c + 1) * per_range);
    for (std::size_t i = c * per_range; i < end; ++i) {
      const WordKeys<M>& e = entries[i];
      for (std::size_t w = 0; w < M; ++w) {
        for (std::size_t b = 0; b < 8; ++b) ++counts[w * 8 + b][(e.words[w] >> (8 * b)) & 0xFF];
      }
    }
  });
  std::vector<bool> shared(kDigits);  // a byte every entry shares: its pass is skipped
  for (std::size_t d = 0; d < kDigits; ++d) {
    std::array<std::uint32_t, 256> total{};
    for (std::size_t c = 0; c < ranges; ++c) {
      for (std::size_t v = 0; v < 256; ++v) total[v] += range_counts[c * kDigits + d][v];
    }
    shared[d] = std::find(total.begin(), total.end(), n) != total.end();
  }
  eval::check_query_limits();
  const std::unique_ptr<WordKeys<M>[]> room = word_keys_room<M>(n);
  WordKeys<M>* from = entries;
  WordKeys<M>* to = room.get();
  // Each range's place for each value of the digit: after the smaller values, and after the
  // earlier ranges' entries of the same value.
  std::vector<std::array<std::uint32_t, 256>> at(ranges);
  bool first_pass = true;
  for (std::size_t w = M; w-- > 0;) {
    for (std::size_t b = 0; b < 8; ++b) {
      const std::size_t d = w * 8 + b;
      if (shared[d]) continue;
      const unsigned shift = static_cast<unsigned>(8 * b);
      // The entries have moved since they were counted: the ranges count this digit anew.
      if (!first_pass && ranges > 1) {
        each_range([&](std::size_t c) {
          std::array<std::uint32_t, 256>& counts = range_counts[c * kDigits + d];
          counts.fill(0);
          const std::size_t end = std::min(n, (c + 1) * per_range);
          for (std::size_t i = c * per_range; i < end; ++i) {
            ++counts[(from[i].words[w] >> shift) & 0xFF];
          }
        });
      }
      first_pass = false;
      std::uint32_t place = 0;
      for (std::size_t v = 0; v < 256; ++v) {
        for (std::size_t c = 0; c < ranges; ++c) {
          at[c][v] = place;
          place += range_counts[c * kDigits + d][v];
        }
      }
      each_range([&](std::size_t c) {
        std::array<std::uint32_t, 256>& next = at[c];
        const std::size_t end = std::min(n, (c + 1) * per_range);
        for (std::size_t i = c * per_range; i < end; ++i) {
          const WordKeys<M>& e = from[i];
          to[next[(e.words[w] >> shift) & 0xFF]++] = e;
        }
      });
      std::swap(from, to);
      eval::check_query_limits();
    }
  }
  if (from != entries) {
    for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
      std::copy(from + begin, from + end, entries + begin);
    });
  }
}

// The rows' places in the stable order of the n entries' words (entries left in any order).
// Many words are mostly alike (a key's kind, a small number's high bytes): the bits that vary in
// some entry are gathered, word by word from its lowest varying bit to its highest, into one word
// where they fit, so that the radix passes move entries of one word, not of M.
template <std::size_t M>
std::vector<std::uint32_t> positions_by_words(WordKeys<M>* entries, std::size_t n) {
  std::vector<std::uint32_t> positions;
  if (n == 0) return positions;
  core::resize_on_pool(positions, n);
  const auto read_rows = [&](const auto* sorted) {
    for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) positions[r] = sorted[r].row;
    });
  };
  const auto sort_entries = [&](auto* first) {
    if (n >= kRadixFrom) {
      radix_sort_words(first, n);
    } else {
      std::sort(first, first + n);
    }
  };
  if constexpr (M > 1) {
    // Per word, the bits where some entry differs from the first.
    std::array<std::atomic<std::uint64_t>, M> differ{};
    for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
      std::array<std::uint64_t, M> seen{};
      for (std::size_t r = begin; r < end; ++r) {
        for (std::size_t w = 0; w < M; ++w) seen[w] |= entries[r].words[w] ^ entries[0].words[w];
      }
      for (std::size_t w = 0; w < M; ++w) differ[w].fetch_or(seen[w], std::memory_order_relaxed);
    });
    std::array<unsigned, M> low{};
    std::array<unsigned, M> width{};
    std::array<unsigned, M> shift{};
    unsigned bits = 0;
    for (std::size_t w = M; w-- > 0;) {
      const std::uint64_t d = differ[w].load(std::memory_order_relaxed);
      if (d != 0) {
        low[w] = static_cast<unsigned>(std::countr_zero(d));
        width[w] = static_cast<unsigned>(64 - std::countl_zero(d)) - low[w];
      }
      shift[w] = bits;
      bits += width[w];
    }
    if (bits <= 64) {
      // Where a word's constant bits are dropped, every two entries still compare as before.
      const std::unique_ptr<WordKeys<1>[]> packed = word_keys_room<1>(n);
      for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
          std::uint64_t word = 0;
          for (std::size_t w = 0; w < M; ++w) {
            if (width[w] == 0) continue;
            const std::uint64_t field = entries[r].words[w] >> low[w];
            const std::uint64_t mask =
                width[w] == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width[w]) - 1;
            word |= (field & mask) << shift[w];
          }
          packed[r].words[0] = word;
          packed[r].row = entries[r].row;
        }
      });
      eval::check_query_limits();
      sort_entries(packed.get());
      read_rows(packed.get());
      return positions;
    }
  }
  sort_entries(entries);
  read_rows(entries);
  return positions;
}

}  // namespace lumivale::cypher::operators
