// Loading the server's TLS set-up from PEM files: the certificate chain and the first private key
// (PKCS #1, PKCS #8 or SEC1). Bolt and HTTP share the result.
#pragma once

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace lumivale::server::startup {

// Throws StartupError: "failed to open TLS cert P: reason", "failed to open TLS key P: reason",
// "no private key found in TLS key file", a PEM read error, or the TLS library's refusal of the
// pair (for example a key that does not belong to the certificate).
std::shared_ptr<boost::asio::ssl::context> load_tls_config(const std::string& cert_path,
                                                           const std::string& key_path);

}  // namespace lumivale::server::startup
