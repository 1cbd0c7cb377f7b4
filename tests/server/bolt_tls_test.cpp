// Bolt over TLS: a self-signed certificate made here, a TLS client that runs a statement, and a
// plain client that the TLS listener refuses without harming the next connection.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "bolt_test_server.h"
#include "server/bolt/framing.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::server::bolt::testing {
namespace {

namespace ssl = boost::asio::ssl;

std::string pem_of(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// A server context with a fresh P-256 key and a self-signed certificate for "localhost".
std::shared_ptr<ssl::context> server_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  const std::string cert_pem = pem_of(cert_bio);
  const std::string key_pem = pem_of(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain(boost::asio::buffer(cert_pem));
  ctx->use_private_key(boost::asio::buffer(key_pem), ssl::context::pem);
  return ctx;
}

std::vector<std::uint8_t> framed(const PS& message) {
  std::vector<std::uint8_t> encoded, out;
  packstream::encode_value(message, encoded);
  append_chunked(out, encoded);
  return out;
}

template <class Stream>
std::optional<PS> receive(Stream& s) {
  std::vector<std::uint8_t> message;
  for (;;) {
    std::uint8_t header[2];
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(header), ec);
    if (ec) return std::nullopt;
    const std::size_t n = (std::size_t{header[0]} << 8) | header[1];
    if (n == 0) return packstream::decode_value(message);
    const std::size_t old = message.size();
    message.resize(old + n);
    boost::asio::read(s, boost::asio::buffer(message.data() + old, n), ec);
    if (ec) return std::nullopt;
  }
}

TEST(BoltTls, StatementOverTlsAndPlainClientRefused) {
  TestServerOptions options;
  options.tls = server_context();
  TestBoltServer server(options);
  {
    // A plain Bolt client gets no Bolt answer from a TLS listener (at most a TLS alert).
    TestBoltClient plain(server.port());
    EXPECT_NE(plain.handshake(), (std::vector<std::uint8_t>{0, 0, 8, 5}));
  }
  boost::asio::io_context io;
  ssl::context client_ctx(ssl::context::tls_client);
  client_ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<boost::asio::ip::tcp::socket> tls(io, client_ctx);
  tls.next_layer().connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
  tls.handshake(ssl::stream_base::client);
  const std::vector<std::uint8_t> hs = {0x60, 0x60, 0xB0, 0x17, 0, 0, 8, 5, 0, 0,
                                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
  boost::asio::write(tls, boost::asio::buffer(hs));
  std::array<std::uint8_t, 4> answer{};
  boost::asio::read(tls, boost::asio::buffer(answer));
  EXPECT_EQ(answer, (std::array<std::uint8_t, 4>{0, 0, 8, 5}));
  std::vector<std::uint8_t> requests;
  for (const PS& m :
       {PS::structure(kHelloTag, {PS::map({})}),
        PS::structure(kLogonTag, {PS::map({{"scheme", PS::string("none")}})}),
        TestBoltClient::run_message("RETURN 6 * 7 AS x"), TestBoltClient::pull_message()}) {
    std::vector<std::uint8_t> f = framed(m);
    requests.insert(requests.end(), f.begin(), f.end());
  }
  boost::asio::write(tls, boost::asio::buffer(requests));
  std::vector<PS> answers;
  for (int i = 0; i < 5; ++i) {
    std::optional<PS> m = receive(tls);
    ASSERT_TRUE(m);
    answers.push_back(*m);
  }
  EXPECT_EQ(tag_of(answers[3]), kRecordTag);
  EXPECT_EQ(record_values(answers[3]).at(0).as_int(), 42);
  EXPECT_EQ(tag_of(answers[4]), kSuccessTag);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
