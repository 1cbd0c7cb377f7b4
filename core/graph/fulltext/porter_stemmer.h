// The English analyzer's suffix stripper. Its rules are this system's own variant of the
// classic five-step stemmer (some steps keep walking after a failed measure test, and step 4
// strips -ion after another suffix), so results differ from the textbook one on purpose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivale::core {

// Stem of a lower-case word; words with non-ASCII bytes or of 2 bytes or less are unchanged.
std::string porter_stem(std::string_view word);

// m in [C](VC)^m[V]: the number of vowel-run, consonant-run pairs.
std::size_t measure(std::string_view s);

// The last two characters are equal and the last is a consonant.
bool ends_double_consonant(std::string_view s);

// At least 3 characters ending consonant-vowel-consonant, the last not w, x or y.
bool ends_cvc(std::string_view s);

}  // namespace lumivale::core
