// Message digests of a value's bytes as lower-case hex, and the validation predicate.
#include <openssl/evp.h>

#include <string>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

const EVP_MD* algorithm(HashOp op) {
  switch (op) {
    case HashOp::Md5: return EVP_md5();
    case HashOp::Sha1: return EVP_sha1();
    case HashOp::Sha256: return EVP_sha256();
    case HashOp::Sha384: return EVP_sha384();
    case HashOp::Sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// One EVP digest over pieces fed in turn, so that a list's text is never joined in memory.
class Digester {
 public:
  explicit Digester(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw CypherError::runtime("digest: cannot start");
    }
  }
  ~Digester() { EVP_MD_CTX_free(ctx_); }
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  void update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  }
  std::string finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, digest, &size);
    return cypher::functions::graph_functions::digest_hex(
        std::span<const unsigned char>(digest, size));
  }

 private:
  EVP_MD_CTX* ctx_;
};

CypherValue validate_predicate(std::span<const CypherValue> args) {
  const CypherValue* predicate = arg(args, 0);
  if (predicate == nullptr || !predicate->is(ValueKind::Bool) || !predicate->as_bool()) {
    return CypherValue::boolean(true);
  }
  const CypherValue* message = arg(args, 1);
  if (message != nullptr && message->is(ValueKind::String)) {
    throw CypherError::semantic(message->as_string());
  }
  throw CypherError::semantic("validation failed");
}

}  // namespace

std::string digest_hex(HashOp op, std::span<const CypherValue> args) {
  Digester digester(algorithm(op));
  if (const CypherValue* v = arg(args, 0)) {
    if (v->is(ValueKind::String)) {
      digester.update(v->as_string());
    } else if (v->is(ValueKind::List)) {
      std::string piece;
      for (const CypherValue& element : v->as_list()) {
        if (element.is_null()) continue;
        if (element.is(ValueKind::String)) {
          digester.update(element.as_string());
          continue;
        }
        piece.clear();
        cypher::values::fmt_value(piece, element);
        digester.update(piece);
      }
    } else {
      digester.update(cypher::values::fmt_value(*v));
    }
  }
  return digester.finish_hex();
}

CypherValue hash_function(HashOp op, std::span<const CypherValue> args) {
  if (op == HashOp::ValidatePredicate) return validate_predicate(args);
  return CypherValue::string(digest_hex(op, args));
}

}  // namespace lumivale::apoc::functions
