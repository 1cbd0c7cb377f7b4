#include "server/startup/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <system_error>
#include <vector>

// clang-format off
// Asio through our header first: it supplies what Boost 1.74's coroutine header forgets.
#include "server/asio.h"
#include <boost/asio/ssl.hpp>
// clang-format on

#include "platform/file.h"
#include "server/startup/config.h"

namespace lumivale::server::startup {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string read_pem(const std::string& path, const char* what) {
  try {
    return platform::read_file(path);
  } catch (const std::system_error& e) {
    throw StartupError(std::string("failed to open TLS ") + what + " " + path + ": " +
                       e.code().message());
  }
}

struct PemSection {
  std::string name;
  std::vector<unsigned char> der;
};

// Every PEM section of a text, in order. Throws StartupError on a malformed section.
std::vector<PemSection> pem_sections(const std::string& text, const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::vector<PemSection> out;
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      const unsigned long code = ERR_peek_last_error();
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return out;
      }
      throw StartupError("failed to read PEM file " + path + ": " + openssl_error());
    }
    out.push_back({name, std::vector<unsigned char>(data, data + len)});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> load_tls_config(const std::string& cert_path,
                                                           const std::string& key_path) {
  const std::string cert_text = read_pem(cert_path, "cert");
  const std::string key_text = read_pem(key_path, "key");

  std::vector<std::unique_ptr<X509, X509Free>> chain;
  for (const auto& section : pem_sections(cert_text, cert_path)) {
    if (section.name != "CERTIFICATE" && section.name != "X509 CERTIFICATE") continue;
    const unsigned char* p = section.der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(section.der.size()));
    if (cert == nullptr) {
      throw StartupError("failed to read PEM file " + cert_path + ": " + openssl_error());
    }
    chain.emplace_back(cert);
  }
  // The first private key: PKCS #8 ("PRIVATE KEY"), PKCS #1 ("RSA PRIVATE KEY") or SEC1
  // ("EC PRIVATE KEY"); an encrypted key would need a passphrase nobody is there to type.
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  for (const auto& section : pem_sections(key_text, key_path)) {
    if (section.name == "ENCRYPTED PRIVATE KEY") {
      throw StartupError("encrypted private keys are not supported: " + key_path);
    }
    if (section.name != "PRIVATE KEY" && section.name != "RSA PRIVATE KEY" &&
        section.name != "EC PRIVATE KEY") {
      continue;
    }
    const unsigned char* p = section.der.data();
    key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(section.der.size())));
    if (!key) throw StartupError("failed to read PEM file " + key_path + ": " + openssl_error());
    break;
  }
  if (!key) throw StartupError("no private key found in TLS key file");

  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  ctx->set_options(boost::asio::ssl::context::default_workarounds |
                   boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                   boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  SSL_CTX* native = ctx->native_handle();
  if (chain.empty()) throw StartupError("TLS error: no certificate found in " + cert_path);
  if (SSL_CTX_use_certificate(native, chain.front().get()) != 1) {
    throw StartupError("TLS error: " + openssl_error());
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(native, chain[i].get()) != 1) {
      throw StartupError("TLS error: " + openssl_error());
    }
  }
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    throw StartupError("TLS error: " + openssl_error());
  }
  return ctx;
}

}  // namespace lumivale::server::startup
