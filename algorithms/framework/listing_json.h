// The catalogue as the algorithm listing shows it: one JSON array of every entry sorted by its
// category text, then by name (bytes), each object's members in byte order. The HTTP listing and
// `lumi-inspect algorithms` both print this text, so they cannot differ.
#pragma once

#include <string>

namespace lumivale::algorithms {

// The listing of the calling thread's catalogue.
std::string algorithm_listing_json();

}  // namespace lumivale::algorithms
