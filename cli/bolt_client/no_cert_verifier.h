// The certificate check used with --tls-insecure: every server certificate is accepted.
#pragma once

#include <memory>
#include <string>

// clang-format off
#include "server/asio.h"
#include <boost/asio/ssl.hpp>
// clang-format on

namespace lumivale::cli::bolt {

class NoCertVerifier {
 public:
  static std::shared_ptr<const NoCertVerifier> shared();
  // Verification off, and a callback that accepts whatever the chain holds.
  void apply(boost::asio::ssl::context& context) const;
  std::string debug_text() const { return "NoCertVerifier"; }
};

}  // namespace lumivale::cli::bolt
