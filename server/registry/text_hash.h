// The statement-text hash of the session's plan cache serves the registry's caches too.
#pragma once

#include "cypher/session/text_hash.h"

namespace lumivale::server::registry {

using cypher::session::text_hash;
using cypher::session::TextEqual;
using cypher::session::TextHash;

}  // namespace lumivale::server::registry
