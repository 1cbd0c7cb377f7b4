// Loading the TLS set-up from PEM files: certificate chains, keys in PKCS #1, PKCS #8 and SEC1
// form, and the refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>

#include "server/startup/config.h"
#include "server/startup/tls.h"

namespace lumivale::server::startup {
namespace {

namespace fs = std::filesystem;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

struct KeyPair {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyPair() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::string cert_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bio_text(bio);
  }
  std::string pkcs8_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio);
  }
  // "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC1).
  std::string traditional_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio);
  }
};

void self_sign(KeyPair& p) {
  p.cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(p.cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(p.cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(p.cert), 3600);
  X509_set_pubkey(p.cert, p.key);
  X509_NAME* name = X509_get_subject_name(p.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(p.cert, name);
  X509_sign(p.cert, p.key, EVP_sha256());
}

struct Files {
  fs::path dir;
  Files() {
    dir = fs::temp_directory_path() /
          ("lumivale_tls_test_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Files() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

std::string failure(const std::string& cert, const std::string& key) {
  try {
    load_tls_config(cert, key);
  } catch (const StartupError& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(startup_tls, KeysInEachFormLoad) {
  KeyPair rsa;
  rsa.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  self_sign(rsa);
  KeyPair ec;
  ec.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  self_sign(ec);
  ASSERT_NE(rsa.traditional_pem().find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  ASSERT_NE(ec.traditional_pem().find("BEGIN EC PRIVATE KEY"), std::string::npos);

  Files f;
  const auto rsa_cert = f.write("rsa.crt", rsa.cert_pem());
  const auto ec_cert = f.write("ec.crt", ec.cert_pem());
  EXPECT_TRUE(load_tls_config(rsa_cert, f.write("pkcs1.key", rsa.traditional_pem())));
  EXPECT_TRUE(load_tls_config(rsa_cert, f.write("pkcs8.key", rsa.pkcs8_pem())));
  EXPECT_TRUE(load_tls_config(ec_cert, f.write("sec1.key", ec.traditional_pem())));
  // Other sections around the key and a chain of two certificates.
  EXPECT_TRUE(load_tls_config(f.write("chain.crt", rsa.cert_pem() + ec.cert_pem()),
                              f.write("mixed.key", ec.cert_pem() + rsa.pkcs8_pem())));

  EXPECT_EQ(
      failure((f.dir / "none.crt").string(), (f.dir / "pkcs8.key").string()),
      "failed to open TLS cert " + (f.dir / "none.crt").string() + ": No such file or directory");
  EXPECT_EQ(
      failure(rsa_cert, (f.dir / "none.key").string()),
      "failed to open TLS key " + (f.dir / "none.key").string() + ": No such file or directory");
  EXPECT_EQ(failure(rsa_cert, f.write("only-cert.key", rsa.cert_pem())),
            "no private key found in TLS key file");
  EXPECT_EQ(failure(rsa_cert, f.write("empty.key", "")), "no private key found in TLS key file");
  EXPECT_TRUE(failure(rsa_cert, (f.dir / "sec1.key").string()).starts_with("TLS error: "))
      << "a key that does not belong to the certificate";
  EXPECT_TRUE(failure(f.write("empty.crt", ""), (f.dir / "pkcs8.key").string())
                  .starts_with("TLS error: no certificate found in "));
  EXPECT_NE(failure(f.write("broken.crt",
                            "-----BEGIN CERTIFICATE-----\n!!!!\n-----END "
                            "CERTIFICATE-----\n"),
                    (f.dir / "pkcs8.key").string()),
            "(loaded)");
}

}  // namespace
}  // namespace lumivale::server::startup
