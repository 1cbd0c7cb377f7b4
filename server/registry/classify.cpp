#include "server/registry/classify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cypher/unicode_text.h"
#include "server/registry/text_hash.h"

namespace lumivale::server::registry {
namespace {

using namespace std::string_view_literals;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<bool, 256> kAlnum = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return table;
}();

bool is_ascii_alnum(char c) { return kAlnum[static_cast<unsigned char>(c)]; }

// First letters of "apoc.", "lumivale." and "gds.", either case.
constexpr std::array<bool, 256> kPrefixStart = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'a', 'A', 'l', 'L', 'g', 'G'}) table[c] = true;
  return table;
}();

// `word` is lower case; compares text[pos..] with it, ASCII case ignored.
bool matches_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

bool starts_with_ci(std::string_view text, std::string_view word) {
  return matches_at(text, 0, word);
}

// First position at or after `from` where `word` (lower case) occurs, ASCII case ignored.
std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from = 0) {
  if (word.size() > text.size()) return std::string_view::npos;
  const char first = word[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    const char c = text[i];
    if ((c == first || c == first_upper) && matches_at(text, i + 1, word.substr(1))) return i;
  }
  return std::string_view::npos;
}

bool is_name_terminator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '(';
}

// The occurrence of `prefix` at `pos` names a procedure that, up to the next blank or "(", ends in
// ".write" directly followed by "(".
bool write_procedure_at(std::string_view text, std::size_t pos, std::string_view prefix) {
  constexpr std::string_view kWrite = ".write(";
  std::size_t end = pos + prefix.size();
  while (end < text.size() && !is_name_terminator(text[end])) ++end;
  return end < text.size() && text[end] == '(' && end >= pos + prefix.size() + 6 &&
         matches_at(text, end - 6, kWrite);
}

// A write keyword as a whole word is exactly a maximal run of ASCII letters and digits.
bool is_write_keyword(std::string_view run) {
  const std::size_t n = run.size();
  if (n < 3 || n > 6) return false;
  // The run holds only letters and digits: setting bit 5 lower-cases letters, keeps digits.
  char word[8] = {};
  for (std::size_t i = 0; i < n; ++i) word[i] = static_cast<char>(run[i] | 0x20);
  const std::string_view w(word, n);
  switch (n) {
    case 3:
      return w == "set";
    case 4:
      return w == "drop";
    case 5:
      return w == "merge";
    default:
      return w == "create" || w == "delete" || w == "remove" || w == "insert";
  }
}

// Checks the procedure prefixes that may start at `pos`; sets `apoc` when "apoc." does.
bool prefix_write_at(std::string_view text, std::size_t pos, bool& apoc) {
  switch (lower(text[pos])) {
    case 'a':
      if (text.size() > 4 && matches_at(text, pos, "apoc.")) apoc = true;
      return false;
    case 'l':
      return matches_at(text, pos, "lumivale.") && write_procedure_at(text, pos, "lumivale.");
    default:
      return matches_at(text, pos, "gds.") && write_procedure_at(text, pos, "gds.");
  }
}

// Masks of up to 64 bytes at `p`: bit j of `alnum` for an ASCII letter or digit, of `starts` for
// "a", "l" or "g" in either case. Sixteen bytes per step (SSE2 is part of every x86-64).
void classify_block(const char* p, std::size_t n, std::uint64_t& alnum, std::uint64_t& starts) {
#if defined(__SSE2__)
  const __m128i case_bit = _mm_set1_epi8(0x20);
  for (std::size_t off = 0; off < n; off += 16) {
    __m128i v;
    if (n - off >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off));
    } else {
      alignas(16) char chunk[16] = {};
      std::memcpy(chunk, p + off, n - off);  // zero bytes are neither letters nor digits
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk));
    }
    const __m128i lower = _mm_or_si128(v, case_bit);
    // Signed compares: bytes from 0x80 up are negative and so never letters or digits.
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), lower));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
    const __m128i first = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('a')),
                                                    _mm_cmpeq_epi8(lower, _mm_set1_epi8('l'))),
                                       _mm_cmpeq_epi8(lower, _mm_set1_epi8('g')));
    alnum |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit))))
             << off;
    starts |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(first))) << off;
  }
#else
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char c = static_cast<unsigned char>(p[j]);
    alnum |= static_cast<std::uint64_t>(kAlnum[c]) << j;
    starts |= static_cast<std::uint64_t>(kPrefixStart[c]) << j;
  }
#endif
}

// One pass over the text in blocks of 64 bytes: branch-free masks of the alphanumeric bytes and
// of the procedure prefixes' first letters, then only the run boundaries and those letters are
// visited. A write keyword as a whole word is exactly a maximal alphanumeric run.
bool compute_is_write(std::string_view text) {
  bool apoc = false;
  bool in_run = false;
  std::size_t run_start = 0;
  for (std::size_t block = 0; block < text.size(); block += 64) {
    const std::size_t n = std::min<std::size_t>(64, text.size() - block);
    std::uint64_t alnum = 0;
    std::uint64_t starts = 0;
    classify_block(text.data() + block, n, alnum, starts);
    const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t edges = (alnum ^ ((alnum << 1) | static_cast<std::uint64_t>(in_run))) & valid;
    while (edges != 0) {
      const std::size_t j = static_cast<std::size_t>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if ((alnum >> j) & 1) {
        run_start = block + j;
      } else if (is_write_keyword(text.substr(run_start, block + j - run_start))) {
        return true;
      }
    }
    in_run = (alnum >> (n - 1)) & 1;
    while (starts != 0) {
      const std::size_t j = static_cast<std::size_t>(__builtin_ctzll(starts));
      starts &= starts - 1;
      if (prefix_write_at(text, block + j, apoc)) return true;
    }
  }
  if (in_run && is_write_keyword(text.substr(run_start))) return true;
  if (apoc) {
    for (std::string_view family : {"apoc.refactor."sv, "apoc.create."sv, "apoc.merge."sv,
                                    "apoc.periodic."sv, "apoc.schema.assert"sv, "apoc.do."sv,
                                    "apoc.generate."sv, "apoc.import."sv, "apoc.example."sv}) {
      if (find_ci(text, family) != std::string_view::npos) return true;
    }
  }
  return false;
}

// The caches hash a text once per call: the probe carries its hash into every lookup and store.
struct TextProbe {
  std::string_view text;
  std::size_t hash;
};
struct CachedText {
  std::string text;
  std::size_t hash;
};
struct ProbeHash {
  using is_transparent = void;
  std::size_t operator()(const TextProbe& p) const { return p.hash; }
  std::size_t operator()(const CachedText& c) const { return c.hash; }
};
struct ProbeEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && a.text == b.text;
  }
};
using WriteCache = std::unordered_map<CachedText, bool, ProbeHash, ProbeEqual>;

WriteCache& thread_cache() {
  thread_local WriteCache cache;
  return cache;
}

struct SharedWriteCache {
  std::shared_mutex mutex;
  WriteCache map;
};

SharedWriteCache& shared_cache() {
  static SharedWriteCache cache;
  return cache;
}

void store_bounded(WriteCache& cache, const TextProbe& probe, bool answer) {
  if (cache.size() >= kWriteDecisionCacheCapacity) cache.clear();
  cache.insert_or_assign(CachedText{std::string(probe.text), probe.hash}, answer);
}

}  // namespace

bool is_write_query(std::string_view text) {
  const TextProbe probe{text, text_hash(text)};
  WriteCache& local = thread_cache();
  if (auto it = local.find(probe); it != local.end()) return it->second;
  SharedWriteCache& shared = shared_cache();
  {
    std::shared_lock lock(shared.mutex);
    if (auto it = shared.map.find(probe); it != shared.map.end()) {
      const bool answer = it->second;
      lock.unlock();
      store_bounded(local, probe, answer);
      return answer;
    }
  }
  const bool answer = compute_is_write(text);
  {
    std::unique_lock lock(shared.mutex);
    store_bounded(shared.map, probe, answer);
  }
  store_bounded(local, probe, answer);
  return answer;
}

bool is_admin_command(std::string_view text) {
  // Only ASCII letters take part in the prefixes below, so ASCII upper-casing answers the same
  // as full upper-casing would.
  const std::string_view trimmed = cypher::trim_white_space(text);
  for (std::string_view command :
       {"create user"sv, "drop user"sv, "alter user"sv, "show users"sv, "create database"sv,
        "drop database"sv, "load database"sv, "create alias"sv, "drop alias"sv, "alter alias"sv,
        "show aliases"sv}) {
    if (starts_with_ci(trimmed, command)) return true;
  }
  return false;
}

std::size_t thread_write_cache_size() { return thread_cache().size(); }

std::size_t shared_write_cache_size() {
  SharedWriteCache& shared = shared_cache();
  std::shared_lock lock(shared.mutex);
  return shared.map.size();
}

}  // namespace lumivale::server::registry
