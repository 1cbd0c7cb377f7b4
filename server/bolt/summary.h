// The SUCCESS that ends a pulled result: timings, query type, the non-zero update counters, the
// database, the bookmark, the profile and the notifications, keys in the order drivers expect.
#pragma once

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"

namespace lumivale::server::bolt {

// The summary's "type" text of a statement kind: "r", "w", "rw" or "s".
const char* query_kind_text(std::uint8_t kind);

// The summary map of a finished result, with the notifications its own statement earned; changes
// nothing.
PackStreamMap build_result_summary(BoltConnection& connection, const PendingResult& result);

}  // namespace lumivale::server::bolt
