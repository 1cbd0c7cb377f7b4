#include "cypher/eval/chunk_thread.h"

namespace lumivale::cypher::eval {

ChunkThreadState::ChunkThreadState(const QueryContext& shared)
    : in_statement_(current_query_context() != nullptr),
      saved_seed_ids_(in_statement_ ? take_seed_ids() : std::nullopt),
      context_(shared.worker_copy()),
      guard_(context_) {
  context_.run_tables = shared.run_tables;
}

ChunkThreadState::~ChunkThreadState() {
  (void)take_seed_ids();
  if (in_statement_) {
    if (saved_seed_ids_) place_seed_ids(std::move(*saved_seed_ids_));
  } else {
    reset_query_thread_state();
  }
}

}  // namespace lumivale::cypher::eval
