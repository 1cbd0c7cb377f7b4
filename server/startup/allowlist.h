// The IP allow-list setting: comma-separated addresses and CIDR ranges.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "server/bolt/allow_list.h"

namespace lumivale::server::startup {

// Thrown with the parser's text ("invalid IP in '10.0.0.x/8': invalid IP address syntax", ...).
class AllowlistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Networks in the order written; empty pieces are skipped and an empty text allows everyone. The
// first bad piece fails the whole parse.
std::vector<bolt::IpNetwork> parse_allowed_ips(std::string_view text);

}  // namespace lumivale::server::startup
