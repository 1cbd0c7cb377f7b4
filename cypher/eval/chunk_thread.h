// The thread state around one chunk of a statement run in parallel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::eval {

// Installs a copy of the statement's context (with the run's shared tables) for one chunk and,
// however the chunk ends, leaves
// the thread as it found it. A pool thread that was in no statement is emptied afterwards (no
// seed ids, parameters, CSV row context or statement caches). A thread already inside a
// statement, such as the one that handed out the chunks and runs some itself, keeps its own
// CSV row context, statement caches and seed ids: emptying them would lose state that the rest
// of its statement still reads.
class ChunkThreadState {
 public:
  explicit ChunkThreadState(const QueryContext& shared);
  ~ChunkThreadState();
  ChunkThreadState(const ChunkThreadState&) = delete;
  ChunkThreadState& operator=(const ChunkThreadState&) = delete;

 private:
  bool in_statement_;
  std::optional<std::vector<std::uint64_t>> saved_seed_ids_;
  QueryContext context_;
  QueryContextGuard guard_;  // released before the context it installs
};

}  // namespace lumivale::cypher::eval
