// The unknown-label check: a purely textual scan for ":Name" after a MATCH (or WHERE, or
// OPTIONAL) keyword, reporting names the database does not know in any role.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::server::notification {

struct LabelCandidate {
  std::string_view name;  // a view into the scanned text
  std::size_t colon = 0;  // position of the ":"
};

// Every ":" followed by an ASCII letter whose name is to be checked, in text order: the colon
// lies at byte 5 or later; the last "match" ending at or before it (else "where", else from byte
// 8 "optional") anchors it; and no "create" or "merge" lies between the anchor and the colon.
// Keywords compare ASCII letters without regard to case and are found anywhere in the text.
std::vector<LabelCandidate> label_candidates(std::string_view text);

}  // namespace lumivale::server::notification
