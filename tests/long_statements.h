// Building statements far longer or deeper than people write, and the stack they must run on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>

namespace lumivale::long_statements {

// The engine's worker threads have 2 MiB in the release build; that is the bound long and deep
// forms must fit. Sanitized frames are several times larger, so a sanitizer build passes its
// larger test stack in LUMIVALE_TEST_STACK_KB (in KiB) and the forms run on that instead.
inline std::size_t worker_stack() {
  std::size_t bytes = std::size_t{2} << 20;
  if (const char* kb = std::getenv("LUMIVALE_TEST_STACK_KB")) {
    bytes = std::max(bytes, static_cast<std::size_t>(std::strtoull(kb, nullptr, 10)) << 10);
  }
  return bytes;
}

// `first`, then `n - 1` times `op` and the i-th term (i from 1).
inline std::string chain(const std::string& first, const std::string& op,
                         const std::function<std::string(int)>& term, int n) {
  std::string out = first;
  for (int i = 1; i < n; ++i) {
    out += op;
    out += term(i);
  }
  return out;
}

// `n` times `term`, joined by `op`.
inline std::string same(const std::string& op, const std::string& term, int n) {
  return chain(
      term, op, [&](int) { return term; }, n);
}

}  // namespace lumivale::long_statements
