#include "apoc/scalar_functions/call_function.h"

#include <string>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/name_table.h"
#include "cypher/functions/call_builtin.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::functions::call_builtin;

std::optional<CypherValue> call_function(std::string_view name,
                                         std::span<const CypherValue> args) {
  const NameEntry* entry = find_name(name);
  if (entry == nullptr) return std::nullopt;
  switch (entry->family) {
    case Family::Version:
      return CypherValue::string(std::string(kVersion));
    case Family::Uuid:
      return call_builtin("randomuuid", {});
    case Family::CollAggregate:
      return collection_aggregate(static_cast<CollOp>(entry->op), args);
    case Family::CollOrder:
      return collection_order(static_cast<OrderOp>(entry->op), args);
    case Family::Map:
      return map_function(static_cast<MapOp>(entry->op), args);
    case Family::Convert:
      return conversion(static_cast<ConvertOp>(entry->op), args);
    case Family::TextSimilarity:
      return text_similarity(static_cast<TextSimilarityOp>(entry->op), args);
    case Family::TextRegex:
      return text_regex(static_cast<TextRegexOp>(entry->op), args);
    case Family::TextCase:
      return text_case(static_cast<TextCaseOp>(entry->op), args);
    case Family::TextEncoding:
      return text_encoding(static_cast<TextEncodingOp>(entry->op), args);
    case Family::Date:
      return date_function(static_cast<DateOp>(entry->op), args);
    case Family::Number:
      return number_function(static_cast<NumberOp>(entry->op), args);
    case Family::Exact:
      return exact_function(static_cast<ExactFnOp>(entry->op), args);
    case Family::Hash:
      return hash_function(static_cast<HashOp>(entry->op), args);
    case Family::Compress:
      return compression_function(static_cast<CompressOp>(entry->op), args);
    case Family::Ident:
      return identifier_function(static_cast<IdentOp>(entry->op), args);
    case Family::Later:
      break;
  }
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               "function not available yet: " + std::string(entry->name));
}

}  // namespace lumivale::apoc::functions
