// Redo replay: the committed transactions of the redo log applied again, one write transaction
// per batch, onto the graph loaded from the database file before anyone else can reach it.
#pragma once

#include <vector>

#include "core/tx/log_op.h"

namespace lumivale::core {

class SharedGraph;

// Applies each batch through a write transaction that logs nothing and commits it. A failing
// operation (the store's error, or a Serialization error for an unknown constraint code,
// similarity or analyzer) undoes its batch and is thrown; earlier batches stay applied. No reader
// may be registered on `shared` meanwhile: replayed changes write no version records.
void replay_log_batches(SharedGraph& shared, std::vector<std::vector<LogOp>> batches);

}  // namespace lumivale::core
