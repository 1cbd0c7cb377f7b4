// XML text with its references resolved: the five predefined entities (&lt; &gt; &amp; &apos;
// &quot;) and character references (&#N; and &#xH;). Anything else after '&' is a fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivale::cypher::xml {

// Appends the unescaped text to `out`; returns the fault's message (the reference as written and
// what is wrong with it) instead, leaving `out` partly written.
std::optional<std::string> xml_unescape(std::string_view raw, std::string& out);

}  // namespace lumivale::cypher::xml
