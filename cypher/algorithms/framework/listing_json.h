// The catalogue as the algorithm listing shows it: one JSON document {"algorithms": [...]} with
// every entry sorted by its category text, then by name.
#pragma once

#include <string>

namespace lumivale::cypher::algorithms {

// The listing of the calling thread's catalogue.
std::string algorithm_listing_json();

}  // namespace lumivale::cypher::algorithms
