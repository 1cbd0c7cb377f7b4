// What a catalogue user owns beyond the statements it runs: projected graphs, learning pipelines
// and trained models, each changed only by its owner or an administrator. Owners are known by
// name, so what a dropped user made must not pass to whoever takes the name next.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumivale::libraries {

// Hands everything the catalogue user `user` owns (not what the API key's holder made) to the
// administrators alone: called when the user is dropped and when a user of that name is created
// (a model file written before a drop, and read at start-up, may still name it). Answers how many
// graphs, pipelines and models changed hands.
std::size_t release_owned_by(std::string_view user);

}  // namespace lumivale::libraries
