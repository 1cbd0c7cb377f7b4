#include "libraries/owner_release.h"

#include "algorithms/catalog/graph_catalog.h"
#include "cypher/session/owner_releases.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"

namespace lumivale::libraries {

std::size_t release_owned_by(std::string_view user) {
  // Counted first: work for the user that finishes from here on keeps nothing under the name.
  cypher::session::note_owner_release(user);
  return algorithms::graph_catalog().release_owner(user) +
         ml_procedures::pipeline_catalog().release_owner(user) +
         ml_procedures::model_store().release_owner(user);
}

}  // namespace lumivale::libraries
