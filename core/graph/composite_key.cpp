// Encoding of composite index keys.
#include "core/graph/composite_key.h"

#include <bit>
#include <charconv>

#include "core/graph/joined_names.h"
#include "core/interner.h"

namespace lumivale::core {
namespace {

void append_part(std::string& out, const IndexKey& part) {
  const auto& d = part.data();
  switch (d.index()) {
    case 0:
      out += std::get<0>(d) ? "b:1" : "b:0";
      return;
    case 1: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, std::get<1>(d));
      out += "i:";
      out.append(buf, res.ptr);
      return;
    }
    case 2: {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto bits = std::bit_cast<std::uint64_t>(std::get<2>(d));
      out += "f:";
      for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(bits >> shift) & 0xF]);
      return;
    }
    default: {
      const std::string& s = std::get<3>(d);
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, s.size());
      out += "s:";
      out.append(buf, res.ptr);
      out.push_back(':');
      out += s;
      return;
    }
  }
}

}  // namespace

std::string encode_composite_key(std::span<const IndexKey> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(kNameSeparator);
    append_part(out, parts[i]);
  }
  return out;
}

std::optional<IndexKey> composite_key(const CompactProps& props,
                                      std::span<const std::uint32_t> component_ids) {
  std::string out;
  for (std::size_t i = 0; i < component_ids.size(); ++i) {
    std::optional<PropertyValue> value = props.get(component_ids[i]);
    if (!value) return std::nullopt;
    std::optional<IndexKey> part = IndexKey::from_property_value(*value);
    if (!part) return std::nullopt;
    if (i > 0) out.push_back(kNameSeparator);
    append_part(out, *part);
  }
  return IndexKey(IndexKey::Data(std::move(out)));
}

bool is_composite_name(std::string_view name) {
  return name.find(kNameSeparator) != std::string_view::npos;
}

std::optional<std::vector<std::uint32_t>> resolve_components(const Interner& interner,
                                                             std::string_view joined) {
  std::vector<std::uint32_t> ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = joined.find(kNameSeparator, start);
    const std::string_view part =
        joined.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    std::optional<std::uint32_t> id = interner.lookup(part);
    if (!id) return std::nullopt;
    ids.push_back(*id);
    if (pos == std::string_view::npos) return ids;
    start = pos + 1;
  }
}

}  // namespace lumivale::core
