// apoc.spatial.geocode, geocodeOnce and reverseGeocode: one GET per input row to a geocoding
// service, one row per result. The service is the one an operator names in the setting
// apoc.spatial.geocoder (its base URL; the search and reverse paths are fixed) or the template a
// call names in its config ("url", "reverseUrl"); with neither the call fails, so no place text
// leaves the server unless someone chose where it goes.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/lenient_argument.h"
#include "apoc/procedures/procedures.h"
#include "cypher/csv/http_fetch.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/json.h"
#include "cypher/settings/settings.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::string_view kGeocoderSetting = "apoc.spatial.geocoder";
constexpr std::string_view kSearchPath = "/search?format=json&q=PLACE";
constexpr std::string_view kReversePath = "/reverse?format=json&lat=LAT&lon=LNG";
constexpr std::int64_t kGeocodeTimeoutSeconds = 10;
constexpr std::int64_t kDefaultMaxResults = 100;

enum class GeocodeForm : std::uint8_t { Search, Once, Reverse };

[[noreturn]] void spatial_error(std::string_view text) {
  throw CypherError::runtime("apoc.spatial: " + std::string(text));
}

// The template a call gives in its config, when it gives one as a String.
std::optional<std::string> template_from_config(const std::optional<CypherValue>& config,
                                                GeocodeForm form) {
  if (!config || !config->is(ValueKind::Map)) return std::nullopt;
  const auto it = config->as_map().find(form == GeocodeForm::Reverse ? "reverseUrl" : "url");
  if (it == config->as_map().end() || !it->second.is(ValueKind::String)) return std::nullopt;
  return it->second.as_string();
}

std::string template_from_setting(GeocodeForm form) {
  std::string base;
  for (const cypher::settings::SettingRecord& record : cypher::settings::all_settings()) {
    if (record.name == kGeocoderSetting) base = record.value;
  }
  if (base.empty()) {
    spatial_error("no geocoding service configured (setting apoc.spatial.geocoder)");
  }
  if (base.ends_with('/')) base.pop_back();
  return base + std::string(form == GeocodeForm::Reverse ? kReversePath : kSearchPath);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Byte by byte: unreserved ASCII kept, a space as "+", every other byte as %XX.
std::string encode_place(std::string_view place) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(place.size() * 3);
  for (const char c : place) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

// The shortest digits that read back to the same double, never with an exponent, and without a
// fractional part for an integral value (10.0 gives "10").
std::string coordinate_text(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::optional<double> coordinate(const CypherValue& value) {
  if (value.is(ValueKind::Integer)) return static_cast<double>(value.as_int());
  if (value.is(ValueKind::Float)) return value.as_float();
  return std::nullopt;
}

// "lat" or "lon" of a result: a number, or a String holding one; NaN otherwise.
double result_coordinate(const CypherValue& result, std::string_view key) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (!result.is(ValueKind::Map)) return kNaN;
  const auto it = result.as_map().find(key);
  if (it == result.as_map().end()) return kNaN;
  if (const std::optional<double> number = coordinate(it->second)) return *number;
  if (!it->second.is(ValueKind::String)) return kNaN;
  const std::string& text = it->second.as_string();
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  return error == std::errc() && end == text.data() + text.size() ? parsed : kNaN;
}

std::string result_description(const CypherValue& result) {
  if (!result.is(ValueKind::Map)) return "";
  const auto it = result.as_map().find("display_name");
  if (it == result.as_map().end() || !it->second.is(ValueKind::String)) return "";
  return it->second.as_string();
}

ProcedureRow result_row(CypherValue result) {
  const double latitude = result_coordinate(result, "lat");
  const double longitude = result_coordinate(result, "lon");
  std::string description = result_description(result);
  CypherValue::Map location;
  location.emplace("latitude", CypherValue::floating(latitude));
  location.emplace("longitude", CypherValue::floating(longitude));
  location.emplace("description", CypherValue::string(description));
  ProcedureRow row;
  row.add("location", CypherValue::map(std::move(location)))
      .add("data", std::move(result))
      .add("latitude", CypherValue::floating(latitude))
      .add("longitude", CypherValue::floating(longitude))
      .add("description", CypherValue::string(std::move(description)));
  return row;
}

std::size_t max_results(const std::optional<CypherValue>& argument) {
  if (!argument || !argument->is(ValueKind::Integer)) return kDefaultMaxResults;
  const std::int64_t n = argument->as_int();
  return n < 2 ? 1 : static_cast<std::size_t>(n);
}

std::vector<ProcedureRow> fetch_results(const std::string& url, std::size_t keep) {
  cypher::csv::HttpRequest request;
  request.url = url;
  request.user_agent = "lumivale-geocode";
  request.timeout_seconds = kGeocodeTimeoutSeconds;
  request.deadline_ns = cypher::eval::query_deadline_ns();
  auto answer = cypher::csv::http_request(request);
  if (const auto* failure = std::get_if<cypher::csv::HttpFetchFailure>(&answer)) {
    // A request cut short by the statement's deadline is the statement's time-out.
    cypher::eval::check_deadline();
    spatial_error(failure->text);
  }
  cypher::functions::JsonParse parsed =
      cypher::functions::parse_json(std::get<std::string>(answer));
  if (!parsed.value) spatial_error(parsed.error.text());
  CypherValue value = cypher::functions::value_from_json(std::move(*parsed.value));
  std::vector<ProcedureRow> rows;
  if (!value.is(ValueKind::List)) {
    rows.push_back(result_row(std::move(value)));
    return rows;
  }
  CypherValue::List& results = value.as_list();
  for (std::size_t i = 0; i < results.size() && i < keep; ++i) {
    rows.push_back(result_row(std::move(results[i])));
  }
  return rows;
}

std::vector<cypher::frame::Row> geocode(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const GeocodeForm form = apoc.lowered == "apoc.spatial.geocodeonce" ? GeocodeForm::Once
                           : apoc.lowered == "apoc.spatial.reversegeocode"
                               ? GeocodeForm::Reverse
                               : GeocodeForm::Search;
  const std::size_t config_index = form == GeocodeForm::Once ? 1 : 3;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::optional<std::string> configured =
        template_from_config(lenient_optional_argument(call, config_index, input), form);
    std::string url;
    std::size_t keep = 1;
    if (form == GeocodeForm::Reverse) {
      const std::optional<double> latitude = coordinate(eval_argument(call, 0, input));
      if (!latitude) return std::vector<ProcedureRow>{};
      const std::optional<double> longitude = coordinate(eval_argument(call, 1, input));
      if (!longitude) return std::vector<ProcedureRow>{};
      url = configured ? *configured : template_from_setting(form);
      replace_all(url, "LAT", coordinate_text(*latitude));
      replace_all(url, "LNG", coordinate_text(*longitude));
    } else {
      const CypherValue place = eval_argument(call, 0, input);
      if (!place.is(ValueKind::String)) return std::vector<ProcedureRow>{};
      if (form == GeocodeForm::Search)
        keep = max_results(lenient_optional_argument(call, 1, input));
      url = configured ? *configured : template_from_setting(form);
      replace_all(url, "PLACE", encode_place(place.as_string()));
    }
    return fetch_results(url, keep);
  });
}

}  // namespace

void install_geocoding_procedures() { set_family_handler("geocode", &geocode); }

}  // namespace lumivale::apoc
