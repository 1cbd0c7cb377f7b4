// apoc.coll.elements spreads a slice of a list over the columns _1 .. _10 of one row (with the
// slice's length, which may exceed 10); apoc.coll.pairWithOffset, partition, zipToRows and split
// call the list function of the same name (zipToRows: zip) with exactly two values and give one
// row per element of its result; apoc.text.phoneticDelta counts the positions at which the
// phonetic keys of two texts agree, in characters.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/scalar_functions/call_function.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::Utf8Char;
using cypher::ValueKind;

namespace {

constexpr std::array<std::string_view, 10> kElementColumns = {"_1", "_2", "_3", "_4", "_5",
                                                               "_6", "_7", "_8", "_9", "_10"};

ProcedureRow elements_row(const CypherValue::List& list, std::optional<std::uint64_t> limit,
                          std::uint64_t offset) {
  const std::uint64_t length = list.size();
  std::uint64_t end = length;
  // offset + limit cannot wrap: both come from non-negative 64-bit integers.
  if (limit) end = std::min(length, offset + *limit);
  const std::uint64_t slice = end < offset ? 0 : end - offset;
  ProcedureRow row;
  for (std::size_t i = 0; i < kElementColumns.size(); ++i) {
    row.add(kElementColumns[i], i < slice ? list[offset + i] : CypherValue::null());
  }
  row.add("elements", CypherValue::integer(static_cast<std::int64_t>(slice)));
  return row;
}

std::vector<cypher::frame::Row> coll_elements(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue values = eval_argument(call, 0, input);
    if (!values.is(ValueKind::List)) return rows;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset = 0;
    if (has_argument(call, 1)) {
      const CypherValue l = eval_argument(call, 1, input);
      if (l.is(ValueKind::Integer) && l.as_int() >= 0)
        limit = static_cast<std::uint64_t>(l.as_int());
      if (const std::optional<CypherValue> o = eval_optional_argument(call, 2, input);
          o && o->is(ValueKind::Integer) && o->as_int() > 0) {
        offset = static_cast<std::uint64_t>(o->as_int());
      }
    }
    rows.push_back(elements_row(values.as_list(), limit, offset));
    return rows;
  });
}

std::vector<cypher::frame::Row> list_function_rows(const cypher::procedure::FamilyCall& call,
                                                   std::string_view lowered) {
  std::string function(lowered);
  if (const std::size_t at = function.find("ziptorows"); at != std::string::npos) {
    function.replace(at, 9, "zip");
  }
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    std::array<CypherValue, 2> arguments = {eval_argument(call, 0, input), CypherValue::null()};
    if (std::optional<CypherValue> second = eval_optional_argument(call, 1, input)) {
      arguments[1] = std::move(*second);
    }
    std::optional<CypherValue> result = apoc::functions::call_function(function, arguments);
    if (!result || !result->is(ValueKind::List)) return rows;
    rows.reserve(result->as_list().size());
    for (CypherValue& element : result->as_list()) {
      rows.push_back(ProcedureRow{}.add("value", std::move(element)));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> collections(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.coll.elements") return coll_elements(apoc.call);
  return list_function_rows(apoc.call, apoc.lowered);
}

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    out.push_back(c.valid ? c.code_point : static_cast<unsigned char>(text[at]) | 0x110000u);
    at += c.length;
  }
  return out;
}

CypherValue phonetic_key(const CypherValue& text) {
  const std::array<CypherValue, 1> arguments = {text};
  std::optional<CypherValue> key = apoc::functions::call_function("apoc.text.phonetic", arguments);
  return key ? std::move(*key) : CypherValue::null();
}

std::int64_t phonetic_delta(const CypherValue& first, const CypherValue& second) {
  if (!first.is(ValueKind::String) || !second.is(ValueKind::String)) return 0;
  const std::vector<char32_t> a = characters(first.as_string());
  const std::vector<char32_t> b = characters(second.as_string());
  std::int64_t same = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) same += a[i] == b[i] ? 1 : 0;
  return same;
}

std::vector<cypher::frame::Row> phonetic(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue first = eval_argument(call, 0, input);
    const CypherValue second = eval_argument(call, 1, input);
    CypherValue key1 = phonetic_key(first);
    CypherValue key2 = phonetic_key(second);
    const std::int64_t delta = phonetic_delta(key1, key2);
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("phonetic1", std::move(key1))
                       .add("phonetic2", std::move(key2))
                       .add("delta", CypherValue::integer(delta)));
    return rows;
  });
}

}  // namespace

void install_collection_procedures() {
  set_family_handler("collections", &collections);
  set_family_handler("phonetic", &phonetic);
}

}  // namespace lumivale::apoc
