// Trimming, case mapping and normalisation.
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/functions/strings.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t leading_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  return begin;
}

std::size_t trailing_white_space_start(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const Utf8Char c = decode_utf8(text, start);
    if (!c.valid || start + c.length != end || !is_white_space(c.code_point)) break;
    end = start;
  }
  return end;
}

}  // namespace

CypherValue string_unary_body(StringOp op, const CypherValue& value) {
  if (value.is_null()) return value;
  if (!value.is(ValueKind::String)) {
    throw CypherError::type("expected string, got " + std::string(value.type_name()));
  }
  const std::string_view text = value.as_string();
  // Each form builds one new text of about the input's size.
  eval::reserve_value_bytes(text.size());
  eval::count_steps(text.size() >> 8);
  switch (op) {
    case StringOp::Trim:
      return CypherValue::string(std::string(trim_white_space(text)));
    case StringOp::LTrim:
      return CypherValue::string(std::string(text.substr(leading_white_space(text))));
    case StringOp::RTrim:
      return CypherValue::string(std::string(text.substr(0, trailing_white_space_start(text))));
    case StringOp::GqlTrim: {
      const std::size_t begin = text.find_first_not_of(' ');
      if (begin == std::string_view::npos) return CypherValue::string("");
      const std::size_t end = text.find_last_not_of(' ');
      return CypherValue::string(std::string(text.substr(begin, end - begin + 1)));
    }
    case StringOp::Upper:
      return CypherValue::string(unicode_upper(text));
    case StringOp::Lower:
      return CypherValue::string(unicode_lower(text));
    default:
      break;
  }
  return value;
}

std::string normalize_text(std::string_view text, std::string_view form) {
  std::string upper(form);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  NormalForm nf;
  if (upper == "NFC") {
    nf = NormalForm::NFC;
  } else if (upper == "NFD") {
    nf = NormalForm::NFD;
  } else if (upper == "NFKC") {
    nf = NormalForm::NFKC;
  } else if (upper == "NFKD") {
    nf = NormalForm::NFKD;
  } else {
    throw CypherError::type("unknown normalization form `" + upper +
                            "`; expected NFC, NFD, NFKC, or NFKD");
  }
  return normalize_unicode(text, nf);
}

}  // namespace lumivale::cypher::functions
