// The answers read from a database's committed state through a fresh snapshot: SHOW INDEX INFO
// and SHOW CONSTRAINT INFO. Inside an explicit transaction they still show what is committed,
// not the transaction's own changes.
#pragma once

#include <optional>
#include <string_view>

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"

namespace lumivale::server::bolt {

// Columns "index type", "label", "property", "count", sorted by the first two.
BoltResponse show_index_info(BoltConnection& connection);
// Columns "constraint type", "label", "properties", "data_type", in the registry's order.
BoltResponse show_constraint_info(BoltConnection& connection);

}  // namespace lumivale::server::bolt
