// Names, accepted kinds and parsing of declared property types.
#include "core/graph/property_type.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

#include "core/graph/stored_text.h"

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, kPropertyTypeCount> kNames = {
    "STRING",     "INTEGER",    "FLOAT",          "BOOLEAN",        "POINT",    "DATE",
    "LOCAL TIME", "ZONED TIME", "LOCAL DATETIME", "ZONED DATETIME", "DURATION", "LIST"};

// Pieces between runs of White_Space, joined with one space; none for malformed UTF-8.
std::optional<std::u16string> normalise_spaces(std::string_view text) {
  std::u16string out;
  bool pending_space = false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) return std::nullopt;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(u' ');
    pending_space = false;
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

// Full upper-case mapping (ß becomes SS), root locale.
std::optional<std::u16string> upper(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string_view property_type_name(PropertyType type) {
  return kNames.at(static_cast<std::size_t>(type));
}

bool property_type_accepts(PropertyType type, PropertyKind kind) {
  if (kind == PropertyKind::Null) return true;
  switch (type) {
    case PropertyType::String:
      return kind == PropertyKind::String;
    case PropertyType::Integer:
      return kind == PropertyKind::Int;
    case PropertyType::Float:
      return kind == PropertyKind::Float;
    case PropertyType::Boolean:
      return kind == PropertyKind::Bool;
    case PropertyType::Point:
      return kind == PropertyKind::Point2D || kind == PropertyKind::Point3D;
    case PropertyType::Date:
    case PropertyType::LocalTime:
    case PropertyType::ZonedTime:
    case PropertyType::LocalDateTime:
    case PropertyType::ZonedDateTime:
      return kind == PropertyKind::DateTime;
    case PropertyType::Duration:
      return kind == PropertyKind::Duration;
    case PropertyType::List:
      return kind == PropertyKind::List || kind == PropertyKind::Vector;
  }
  return false;
}

bool property_type_accepts(PropertyType type, const PropertyValue& value) {
  if (value.kind() != PropertyKind::String) return property_type_accepts(type, value.kind());
  switch (read_stored_text(value.as_string()).kind) {
    case StoredTextKind::Text:
      return type == PropertyType::String;
    case StoredTextKind::Date:
      return type == PropertyType::Date;
    case StoredTextKind::LocalTime:
      return type == PropertyType::LocalTime;
    case StoredTextKind::Time:
      return type == PropertyType::ZonedTime;
    case StoredTextKind::LocalDateTime:
      return type == PropertyType::LocalDateTime;
    case StoredTextKind::DateTime:
      return type == PropertyType::ZonedDateTime;
    case StoredTextKind::Duration:
      return type == PropertyType::Duration;
  }
  return false;
}

std::optional<PropertyType> parse_property_type(std::string_view text) {
  std::optional<std::u16string> spaced = normalise_spaces(text);
  if (!spaced) return std::nullopt;
  std::optional<std::u16string> up = upper(*spaced);
  if (!up) return std::nullopt;
  // Every accepted name is ASCII: anything else cannot match.
  std::string ascii;
  for (char16_t c : *up) {
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (ascii == kNames[i]) return static_cast<PropertyType>(i);
  }
  if (ascii == "INT") return PropertyType::Integer;
  if (ascii == "BOOL") return PropertyType::Boolean;
  if (ascii == "VECTOR") return PropertyType::List;
  return std::nullopt;
}

}  // namespace lumivale::core
