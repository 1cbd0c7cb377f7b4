#include "cypher/apoc_procedures/install_apoc_procedures.h"

#include "cypher/apoc_procedures/chain/dispatch.h"

namespace lumivale::cypher::apoc_procedures {

void install_apoc_procedures() {
  install_apoc_chain();
}

}  // namespace lumivale::cypher::apoc_procedures
