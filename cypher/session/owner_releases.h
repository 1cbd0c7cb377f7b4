// Catalogue users whose belongings went to the administrators alone (the user was dropped, or a
// new user took the name of one that was). Owners are known by name, so what a caller began
// before such a release (a training job, a long projection) must not be kept under the caller's
// name when it finishes: whoever bears the name next would own it.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/session/principal.h"

namespace lumivale::cypher::session {

// A mark of the releases so far, to take when the work begins. Any thread.
std::uint64_t owner_release_mark();

// The mark of the running statement: taken when its outermost statement began (the mark now
// outside a statement). What a statement keeps for its caller is judged against it, so a drop at
// any point of the statement, before the keeping procedure even started, is seen. Any thread.
std::uint64_t statement_owner_mark();

// Counts a release of the catalogue user `user`'s belongings: called before they are handed
// over, so that work keeping something for the user afterwards sees it. Any thread.
void note_owner_release(std::string_view user);

// Whether `owner` is a catalogue user (signed in, not the API key's holder) whose belongings were
// released after `mark`: the caller who began the work then no longer exists. Any thread.
bool released_since(const Principal& owner, std::uint64_t mark);

}  // namespace lumivale::cypher::session
