#include "cli/bolt_client/trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <system_error>

#include "platform/builtin_roots.h"
#include "platform/file.h"

namespace lumivale::cli::bolt {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Every certificate of a PEM text into the store; how many there were.
int add_pem(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();
  return count;
}

}  // namespace

std::optional<std::string> add_trust_anchors(boost::asio::ssl::context& context,
                                             const std::optional<std::string>& ca_file) {
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  for (std::string_view pem : platform::builtin_root_certificates()) add_pem(store, pem);
  if (!ca_file) return std::nullopt;
  std::string text;
  try {
    text = platform::read_file(*ca_file);
  } catch (const std::system_error& e) {
    return "cannot read " + *ca_file + ": " + e.code().message();
  }
  if (add_pem(store, text) == 0) return "no certificate in " + *ca_file;
  return std::nullopt;
}

}  // namespace lumivale::cli::bolt
