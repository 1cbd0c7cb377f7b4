#include "cli/bolt_client/no_cert_verifier.h"

namespace lumivale::cli::bolt {

std::shared_ptr<const NoCertVerifier> NoCertVerifier::shared() {
  static const auto verifier = std::make_shared<const NoCertVerifier>();
  return verifier;
}

void NoCertVerifier::apply(boost::asio::ssl::context& context) const {
  context.set_verify_mode(boost::asio::ssl::verify_none);
  context.set_verify_callback([](bool, boost::asio::ssl::verify_context&) { return true; });
}

}  // namespace lumivale::cli::bolt
