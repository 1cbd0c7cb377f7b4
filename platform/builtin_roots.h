// The public certificate authorities' root certificates, compiled into the program from the
// build machine's CA bundle, so that no certificate store is read at run time.
#pragma once

#include <span>
#include <string_view>

namespace lumivale::platform {

// One PEM text per root certificate, in the bundle's order.
std::span<const std::string_view> builtin_root_certificates();

}  // namespace lumivale::platform
