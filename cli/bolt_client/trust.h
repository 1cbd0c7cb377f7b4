// The trust anchors of the shell's TLS client: the root certificates built into the program,
// and the CA certificates of a file the user names.
#pragma once

#include <optional>
#include <string>

// clang-format off
#include "server/asio.h"
#include <boost/asio/ssl.hpp>
// clang-format on

namespace lumivale::cli::bolt {

// Puts the built-in roots, and the certificates of `ca_file` when given, into the context's
// store. Never reads the system's store. Returns the reason when the file cannot be read or holds
// no certificate.
std::optional<std::string> add_trust_anchors(boost::asio::ssl::context& context,
                                             const std::optional<std::string>& ca_file);

}  // namespace lumivale::cli::bolt
